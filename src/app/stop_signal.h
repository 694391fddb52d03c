// SIGINT and SIGTERM for the headless runner. Until armed, either signal ends the process
// at once (nothing to sign out from yet); once armed, wait() returns when one arrives.
#pragma once

namespace novrel {

class StopSignal {
 public:
  StopSignal();   // installs the handlers; only one StopSignal may live at a time
  ~StopSignal();  // restores the default handling
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void arm();
  // Blocks (without spinning) until SIGINT or SIGTERM; returns the signal's number.
  int wait();

 private:
  int read_end_ = -1;
};

}  // namespace novrel
