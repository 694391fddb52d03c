#include "app/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace novrel {
namespace {

// A signal handler can reach nothing but process-wide objects: the write end of the pipe
// and the armed flag, both set up and torn down by the one StopSignal.
int g_write_end = -1;
std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int number) {
  if (!g_armed.load()) _exit(128 + number);
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const auto written = ::write(g_write_end, &byte, 1);
  errno = saved_errno;
}

}  // namespace

StopSignal::StopSignal() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  read_end_ = ends[0];
  g_write_end = ends[1];
  ::fcntl(g_write_end, F_SETFL, O_NONBLOCK);
  g_armed.store(false);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

StopSignal::~StopSignal() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (read_end_ >= 0) ::close(read_end_);
  if (g_write_end >= 0) ::close(g_write_end);
  g_write_end = -1;
  g_armed.store(false);
}

void StopSignal::arm() {
  g_armed.store(true);
}

int StopSignal::wait() {
  unsigned char byte = 0;
  for (;;) {
    const auto got = ::read(read_end_, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return SIGTERM;  // the pipe is gone: behave as if asked to stop
  }
}

}  // namespace novrel
