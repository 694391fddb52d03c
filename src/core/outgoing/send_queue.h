// The process-wide send queue: unbounded, filled from any thread and emptied by five
// long-lived workers. Messages (kinds 1-3) go out only while auto-reply is on; list fills
// (kinds 11, 12) are always served; other kinds are dropped. A worker takes the oldest
// message before any list fill, so answers never wait behind the lookups of a big list;
// messages keep their order among themselves, and so do list fills.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/network/network.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/settings/robot_settings.h"

namespace novrel {

class SendQueue final : public OutgoingQueue {
 public:
  static constexpr int kWorkerCount = 5;

  SendQueue(MessageSender& sender, const SettingsHub& settings);
  ~SendQueue() override;
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Set before start(); without a handler list fills are dropped.
  void set_list_fill_handler(ListFillHandler* handler);

  // Starts the workers; does nothing when they already run.
  void start();
  // Drops the items not yet taken and joins the workers; a worker in the middle of an item
  // finishes it first.
  void stop();

  using OutgoingQueue::enqueue_send;
  void enqueue_send(SendQueueItem item) override;

  // True once the queue is empty and no worker holds an item; false at the deadline.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);
  std::size_t pending() const;

 private:
  void work();
  bool empty() const { return messages_.empty() && list_fills_.empty(); }
  SendQueueItem take_next();  // under the lock, from a non-empty queue
  void handle(const SendQueueItem& item);

  MessageSender& sender_;
  const SettingsHub& settings_;
  ListFillHandler* list_fill_handler_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable item_ready_;
  std::condition_variable idle_;
  std::deque<SendQueueItem> messages_;    // every kind but the list fills
  std::deque<SendQueueItem> list_fills_;  // kinds 11 and 12
  int busy_workers_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace novrel
