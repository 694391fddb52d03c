/*
 * A thread waits up to the limit for the destructor to set done_ and calls on_expiry if the wait
 * times out.
 */
#include "app/stop_watchdog.h"

namespace novrel {

StopWatchdog::StopWatchdog(std::chrono::milliseconds limit, std::function<void()> on_expiry) {
  thread_ = std::thread([this, limit, on_expiry = std::move(on_expiry)] {
    std::unique_lock lock(mutex_);
    if (dismissed_.wait_for(lock, limit, [this] { return done_; })) return;
    // Unlocked first, so the destructor can still take the mutex while on_expiry runs.
    lock.unlock();
    on_expiry();
  });
}

StopWatchdog::~StopWatchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  dismissed_.notify_all();
  thread_.join();
}

}  // namespace novrel
