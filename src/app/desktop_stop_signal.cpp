/*
 * Turns SIGINT and SIGTERM into calls on the Qt event loop. The handler writes each signal's
 * number as one byte into a non-blocking pipe, a QSocketNotifier on the read end wakes the loop,
 * and take_signals() hands each byte to the callback. The destructor restores the earlier handlers
 * before it closes the pipe.
 */
#include "app/desktop_stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace novrel {

namespace {

// The write end for the handler; set before the handlers are installed, cleared after they
// are removed.
volatile sig_atomic_t signal_pipe = -1;
struct sigaction previous_int {};
struct sigaction previous_term {};

// errno is restored so the interrupted code sees its own value.
extern "C" void write_signal_number(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  if (signal_pipe >= 0) {
    const ssize_t written = ::write(signal_pipe, &byte, 1);
    (void)written;  // a full pipe already holds a signal to take
  }
  errno = saved;
}

}  // namespace

DesktopStopSignal::DesktopStopSignal(std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
  // Without a pipe, no handler is installed and the signals keep their earlier behavior.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { take_signals(); });
  signal_pipe = pipe_[1];
  struct sigaction action {};
  action.sa_handler = write_signal_number;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

DesktopStopSignal::~DesktopStopSignal() {
  if (pipe_[0] < 0) return;
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
  signal_pipe = -1;
  delete notifier_;
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void DesktopStopSignal::take_signals() {
  unsigned char numbers[16];
  for (;;) {
    // The read end is non-blocking, so the loop ends once the pipe is empty.
    const ssize_t got = ::read(pipe_[0], numbers, sizeof numbers);
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) on_signal_(numbers[i]);
  }
}

}  // namespace novrel
