// The one thread that runs every transfer: a curl multi handle plus a share handle that
// holds the cookie store and the connection cache. libcurl does not support sharing
// cookies between concurrent threads, so no curl handle is touched anywhere else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// One call, shared by the calling thread and the network thread; whichever lets go last
// frees it, so a result that arrives after the caller gave up lands in live memory.
class TransferCall {
 public:
  explicit TransferCall(TransferPlan plan) : plan_(std::move(plan)) {}

  const TransferPlan& plan() const { return plan_; }

  // Publishes the outcome once; later outcomes are ignored.
  void finish(TransferResult result);
  // The outcome, or nullopt when the deadline passes first.
  std::optional<TransferResult> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  const TransferPlan plan_;
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  TransferResult result_;
};

class NetworkLoop {
 public:
  NetworkLoop();
  ~NetworkLoop();
  NetworkLoop(const NetworkLoop&) = delete;
  NetworkLoop& operator=(const NetworkLoop&) = delete;

  // Hands a call to the network thread. A loop that is stopping fails the call at once.
  void submit(std::shared_ptr<TransferCall> call);
  // Drops a call the caller no longer waits for; its transfer is removed.
  void abandon(std::shared_ptr<TransferCall> call);

 private:
  class Worker;

  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<TransferCall>> submitted_;
  std::vector<std::shared_ptr<TransferCall>> abandoned_;
  std::unique_ptr<Worker> worker_;
  std::thread thread_;
};

}  // namespace novrel
