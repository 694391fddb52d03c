/*
 * A dedicated thread sigwaits on the blocked SIGINT and SIGTERM and records the first one under
 * the mutex. wait() sleeps on the condition variable until a signal is recorded, the thread has
 * finished, or end() sets a status.
 */
#include "app/stop_signal.h"

#include <pthread.h>
#include <unistd.h>

namespace novrel {

StopSignal::StopSignal() {
  sigemptyset(&stop_set_);
  sigaddset(&stop_set_, SIGINT);
  sigaddset(&stop_set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_set_, &previous_mask_);
  taker_ = std::thread([this] { take_signals(); });
}

StopSignal::~StopSignal() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // The taker is sent SIGTERM itself so that its sigwait returns; closing_ makes it leave
    // without recording the signal or ending the process.
    if (!taker_done_) pthread_kill(taker_.native_handle(), SIGTERM);
  }
  taker_.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void StopSignal::take_signals() {
  for (;;) {
    int number = 0;
    // A failed sigwait is simply waited again.
    if (sigwait(&stop_set_, &number) != 0) continue;
    std::lock_guard lock(mutex_);
    if (closing_) break;
    // Before arm(), the process exits at once with 128 plus the signal number, e.g. 130 for
    // SIGINT.
    if (!armed_) _exit(128 + number);
    received_ = number;
    break;
  }
  std::lock_guard lock(mutex_);
  taker_done_ = true;
  arrived_.notify_all();
}

void StopSignal::arm() {
  std::lock_guard lock(mutex_);
  armed_ = true;
}

int StopSignal::wait() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return received_ != 0 || taker_done_ || ended_status_; });
  if (received_ != 0) return received_;
  // When the taker finished without recording a signal, wait reports SIGTERM.
  return ended_status_ ? 0 : SIGTERM;
}

void StopSignal::end(int exit_status) {
  std::lock_guard lock(mutex_);
  if (!ended_status_) ended_status_ = exit_status;
  arrived_.notify_all();
}

std::optional<int> StopSignal::ended_status() {
  std::lock_guard lock(mutex_);
  return ended_status_;
}

}  // namespace novrel
