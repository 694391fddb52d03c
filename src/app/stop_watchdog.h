// The last guard of the program's end: once the stop has begun, if the robot has not stopped
// within the limit (a plug-in call that never returns, say), `on_expiry` runs on the
// watchdog's own thread; it is expected to say what is stuck and end the process. Dismissed
// by destruction, which waits for the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace novrel {

class StopWatchdog {
 public:
  // Well under the five seconds a stopped service is allowed: the signal and the slower
  // sanitized builds take their share before the stop starts.
  static constexpr std::chrono::milliseconds kDefaultLimit{4000};

  StopWatchdog(std::chrono::milliseconds limit, std::function<void()> on_expiry);
  ~StopWatchdog();
  StopWatchdog(const StopWatchdog&) = delete;
  StopWatchdog& operator=(const StopWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable dismissed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace novrel
