// Where transfers run: on the calling thread, each call on a lane of its own (a curl multi
// handle with one reused easy handle and its kept-alive connections). A call takes an idle
// lane, drives it until its reply, its time-out or its abort, and gives it back, so a request
// costs no thread hop and no handle set-up. The lanes share one cookie store and DNS cache
// through a curl share handle whose lock callbacks serialise them.
//
// Threads: any thread may call run(), many at once; a lane is used by one caller at a time.
// Another thread reaches a busy lane only through interrupt() (an atomic flag and a write to
// the lane's eventfd, both safe from any thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/abort_signal.h"
#include "core/web/transfer_plan.h"

namespace novrel {

struct TransferResult {
  bool ok = false;
  long status = 0;
  std::string body;
  std::string header_block;  // status line and header lines of the final response
  std::string error;         // why the transfer failed; empty when ok

  static TransferResult failure(std::string why) {
    TransferResult result;
    result.error = std::move(why);
    return result;
  }
};

class TransferLanes {
 public:
  TransferLanes();
  // Interrupts every call in progress (each fails) and waits until they have left.
  ~TransferLanes();
  TransferLanes(const TransferLanes&) = delete;
  TransferLanes& operator=(const TransferLanes&) = delete;

  // Runs one transfer on the calling thread. Fails at the plan's time-out, as soon as
  // `abort_signal` (may be null) is raised, or when the lanes are being destroyed.
  TransferResult run(const TransferPlan& plan, AbortSignal* abort_signal);

  class Lane;
  class CookieShare;

 private:
  std::unique_ptr<Lane> take_lane();
  void give_back(std::unique_ptr<Lane> lane);

  std::unique_ptr<CookieShare> share_;
  std::mutex mutex_;
  std::condition_variable lane_returned_;
  bool stopping_ = false;
  std::vector<Lane*> busy_;
  std::vector<std::unique_ptr<Lane>> idle_;
};

}  // namespace novrel
