// SIGINT and SIGTERM for the headless runner. The constructor blocks both signals in the
// calling thread, so every thread started after it inherits the block, and one thread takes
// them with sigwait. Until armed, either signal ends the process at once (nothing to sign
// out from yet); once armed, wait() returns when one arrives. The run may also end itself
// (end(), from any thread: the account was signed out elsewhere).
#pragma once

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace novrel {

class StopSignal {
 public:
  StopSignal();   // create before any other thread of the process
  ~StopSignal();  // ends the signal thread and restores the calling thread's signal mask
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void arm();
  // Blocks until SIGINT or SIGTERM has come, or end() was called; returns the signal's
  // number, or 0 after end().
  int wait();
  // Wakes wait() with the run's exit status; the first call counts. Any thread.
  void end(int exit_status);
  // The status given to end(); nothing when the run was not ended from within.
  std::optional<int> ended_status();

 private:
  void take_signals();

  sigset_t stop_set_{};
  sigset_t previous_mask_{};
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool armed_ = false;
  bool closing_ = false;
  bool taker_done_ = false;
  int received_ = 0;
  std::optional<int> ended_status_;
  std::thread taker_;
};

}  // namespace novrel
