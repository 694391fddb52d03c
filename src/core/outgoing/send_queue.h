// The process-wide send queue: first in, first out, unbounded, filled from any thread and
// emptied by five long-lived workers. Messages (kinds 1-3) go out only while auto-reply is
// on; list fills (kinds 11, 12) are always served; other kinds are dropped.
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
  void handle(const SendQueueItem& item);

  MessageSender& sender_;
  const SettingsHub& settings_;
  ListFillHandler* list_fill_handler_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable item_ready_;
  std::condition_variable idle_;
  std::deque<SendQueueItem> items_;
  int busy_workers_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace novrel
