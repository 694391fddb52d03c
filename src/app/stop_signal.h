// SIGINT and SIGTERM for the headless runner. The constructor blocks both signals in the
// calling thread, so every thread started after it inherits the block, and one thread takes
// them with sigwait. Until armed, either signal ends the process at once (nothing to sign
// out from yet); once armed, wait() returns when one arrives.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace novrel {

class StopSignal {
 public:
  StopSignal();   // create before any other thread of the process
  ~StopSignal();  // ends the signal thread and restores the calling thread's signal mask
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void arm();
  // Blocks until SIGINT or SIGTERM has come; returns the signal's number.
  int wait();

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
  std::thread taker_;
};

}  // namespace novrel
