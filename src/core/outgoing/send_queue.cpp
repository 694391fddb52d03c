#include "core/outgoing/send_queue.h"

#include <utility>

namespace novrel {

SendQueue::SendQueue(MessageSender& sender, const SettingsHub& settings)
    : sender_(sender), settings_(settings) {}

SendQueue::~SendQueue() {
  stop();
}

void SendQueue::set_list_fill_handler(ListFillHandler* handler) {
  std::lock_guard lock(mutex_);
  list_fill_handler_ = handler;
}

void SendQueue::start() {
  std::lock_guard lock(mutex_);
  if (!workers_.empty()) return;
  stopping_ = false;
  for (int i = 0; i < kWorkerCount; ++i) workers_.emplace_back([this] { work(); });
}

void SendQueue::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    messages_.clear();
    list_fills_.clear();
    workers.swap(workers_);
  }
  item_ready_.notify_all();
  for (std::thread& worker : workers) worker.join();
  idle_.notify_all();
}

void SendQueue::enqueue_send(SendQueueItem item) {
  {
    std::lock_guard lock(mutex_);
    const bool list_fill = item.kind == kFillFriendRow || item.kind == kFillGroupRow;
    (list_fill ? list_fills_ : messages_).push_back(std::move(item));
  }
  item_ready_.notify_one();
}

bool SendQueue::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [&] { return empty() && busy_workers_ == 0; });
}

std::size_t SendQueue::pending() const {
  std::lock_guard lock(mutex_);
  return messages_.size() + list_fills_.size();
}

SendQueueItem SendQueue::take_next() {
  std::deque<SendQueueItem>& from = messages_.empty() ? list_fills_ : messages_;
  SendQueueItem item = std::move(from.front());
  from.pop_front();
  return item;
}

void SendQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    item_ready_.wait(lock, [&] { return stopping_ || !empty(); });
    if (stopping_) return;
    SendQueueItem item = take_next();
    ++busy_workers_;
    lock.unlock();
    try {
      handle(item);
    } catch (...) {
      // A failing item must not take a worker down with it; the item is lost.
    }
    lock.lock();
    --busy_workers_;
    if (empty() && busy_workers_ == 0) idle_.notify_all();
  }
}

void SendQueue::handle(const SendQueueItem& item) {
  switch (item.kind) {
    case kSendFriend:
    case kSendGroup:
    case kSendSession: {
      if (!settings_.robot.get()->auto_reply) return;
      const std::string& session_id = item.kind == kSendSession ? item.extra : std::string();
      const std::string& group_code = item.kind == kSendGroup ? item.extra : std::string();
      sender_.send_message(item.target, item.text, item.kind, session_id, group_code);
      return;
    }
    case kFillFriendRow:
    case kFillGroupRow: {
      ListFillHandler* handler = nullptr;
      {
        std::lock_guard lock(mutex_);
        handler = list_fill_handler_;
      }
      if (handler != nullptr) handler->serve_list_fill(item);
      return;
    }
    default:
      return;
  }
}

}  // namespace novrel
