/*
 * Runs the queue: producers push into two deques under one mutex, and each worker loops dropping
 * expired messages, waiting while empty or paused, then sending the next item unlocked and
 * settling its outcome. busy_workers_ counts items in flight, so idle waiters wake only when both
 * deques are empty and nobody is sending.
 */
#include "core/outgoing/send_queue.h"

#include <algorithm>
#include <utility>

#include "core/text/charset.h"

namespace novrel {
namespace {

bool is_list_fill(int kind) {
  return kind == kFillFriendRow || kind == kFillGroupRow;
}

// The message log's category of a message kind.
std::string category_of(int kind) {
  switch (kind) {
    case kSendGroup:
      return utf8_to_gbk("Q群");
    case kSendSession:
      return utf8_to_gbk("临时");
    // Kind 1 and any other kind is logged as a friend message.
    default:
      return utf8_to_gbk("好友");
  }
}

// How long a paused worker sleeps at most before it looks again (the clock of the five-minute
// rule may be a test's, which no wait follows).
constexpr std::chrono::seconds kLookAgain{1};

}  // namespace

SendQueue::SendQueue(MessageSender& sender, const SettingsHub& settings)
    : sender_(sender), settings_(settings) {}

SendQueue::~SendQueue() {
  // Joins the workers before the members they use go away.
  stop();
}

void SendQueue::set_list_fill_handler(ListFillHandler* handler) {
  std::lock_guard lock(mutex_);
  list_fill_handler_ = handler;
}

void SendQueue::start() {
  std::lock_guard lock(mutex_);
  // stop() empties workers_, so a stopped queue can be started again; stopping_ is reset for that.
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
    // Joined outside the lock: a worker must take the mutex to see stopping_ and return.
    workers.swap(workers_);
  }
  item_ready_.notify_all();
  for (std::thread& worker : workers) worker.join();
  // The deques are now empty, so wait_idle callers can return true.
  idle_.notify_all();
}

void SendQueue::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void SendQueue::resume() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    retry_at_ = {};
    // A later lost session starts again from the first delay.
    retry_backoff_.reset();
  }
  item_ready_.notify_all();
}

void SendQueue::enqueue_send(SendQueueItem item) {
  {
    std::lock_guard lock(mutex_);
    const bool list_fill = is_list_fill(item.kind);
    (list_fill ? list_fills_ : messages_)
        .push_back(Queued{std::move(item), clock_(), next_order_++});
  }
  item_ready_.notify_one();
}

void SendQueue::send_here_or_enqueue(SendQueueItem item) {
  std::unique_lock lock(mutex_);
  // Idle needs running workers, empty deques and no item in flight, so this send cannot overtake
  // one queued earlier.
  const bool idle = !workers_.empty() && !stopping_ && empty() && busy_workers_ == 0;
  if (is_list_fill(item.kind) || !idle || paused_locked()) {
    lock.unlock();
    enqueue_send(std::move(item));
    return;
  }
  // Sent on the caller's thread with the same busy count and outcome handling as a worker.
  serve(lock, Queued{std::move(item), clock_(), next_order_++});
}

bool SendQueue::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [&] { return empty() && busy_workers_ == 0; });
}

std::size_t SendQueue::pending() const {
  std::lock_guard lock(mutex_);
  return messages_.size() + list_fills_.size();
}

SendQueue::Queued SendQueue::take_next() {
  std::deque<Queued>& from = messages_.empty() ? list_fills_ : messages_;
  Queued queued = std::move(from.front());
  from.pop_front();
  return queued;
}

bool SendQueue::paused_locked() const {
  // Uses the real clock, not clock_; a default retry_at_ is in the past, so only held_ pauses
  // after resume().
  return held_ || std::chrono::steady_clock::now() < retry_at_;
}

std::vector<SendQueueItem> SendQueue::take_expired_locked(
    std::chrono::steady_clock::time_point now) {
  std::vector<SendQueueItem> expired;
  // Only messages expire, and only from the front; the strict > keeps an item queued exactly five
  // minutes.
  while (!messages_.empty() && now - messages_.front().queued_at > kLongestWait) {
    expired.push_back(std::move(messages_.front().item));
    messages_.pop_front();
  }
  return expired;
}

void SendQueue::log_dropped(const std::vector<SendQueueItem>& dropped) {
  if (drop_log_ == nullptr) return;
  for (const SendQueueItem& item : dropped) {
    drop_log_->add_message_box_entry(category_of(item.kind),
                                     utf8_to_gbk("超过5分钟未能发出，已放弃：发往") + item.target +
                                         utf8_to_gbk("的消息：") + item.text);
  }
}

void SendQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Checked before the pause test, so messages waiting behind a hold are still dropped once too
    // old.
    std::vector<SendQueueItem> expired = take_expired_locked(clock_());
    if (!expired.empty()) {
      // Busy while it tells of them: the queue is not idle before the lines are written.
      ++busy_workers_;
      lock.unlock();
      log_dropped(expired);
      lock.lock();
      --busy_workers_;
      continue;
    }
    if (stopping_) return;
    if (empty()) {
      if (busy_workers_ == 0) idle_.notify_all();
      item_ready_.wait(lock, [&] { return stopping_ || !empty(); });
      continue;
    }
    if (paused_locked()) {
      auto until = std::chrono::steady_clock::now() + kLookAgain;
      // Wakes after at most a second, or at retry_at_ if that is sooner and the queue is not held.
      if (!held_) until = std::min(until, retry_at_);
      item_ready_.wait_until(lock, until);
      continue;
    }
    serve(lock, take_next());
  }
}

void SendQueue::serve(std::unique_lock<std::mutex>& lock, Queued queued) {
  ++busy_workers_;
  lock.unlock();
  SendOutcome outcome = SendOutcome::Failed;
  try {
    outcome = handle(queued.item);
  } catch (...) {
    // A failing item must not take its thread down with it; the item is lost.
  }
  lock.lock();
  --busy_workers_;
  if (outcome == SendOutcome::SessionLost) {
    // Back in its place among the items that went back before it, with its first queuing
    // time; nothing goes until the robot is back.
    std::deque<Queued>& into = is_list_fill(queued.item.kind) ? list_fills_ : messages_;
    // E.g. queued orders 4 and 7 with this item 5 returning: it lands after 4 and before 7.
    const auto place = std::find_if(
        into.begin(), into.end(), [&](const Queued& other) { return other.order > queued.order; });
    into.insert(place, std::move(queued));
    retry_at_ = std::chrono::steady_clock::now() + retry_backoff_.next();
    // Sent here, it went back with no worker told: one looks at it when the retry is due.
    item_ready_.notify_one();
  } else if (outcome == SendOutcome::Sent) {
    // A Failed outcome leaves the backoff as it is and drops the item without a log line.
    retry_backoff_.reset();
  }
  if (empty() && busy_workers_ == 0) idle_.notify_all();
}

SendOutcome SendQueue::handle(const SendQueueItem& item) {
  switch (item.kind) {
    case kSendFriend:
    case kSendGroup:
    case kSendSession: {
      // With auto-reply off a message is not sent and is lost as Failed.
      if (!settings_.robot.get()->auto_reply) return SendOutcome::Failed;
      const std::string& session_id = item.kind == kSendSession ? item.extra : std::string();
      const std::string& group_code = item.kind == kSendGroup ? item.extra : std::string();
      return sender_.send_message(item.target, item.text, item.kind, session_id, group_code);
    }
    case kFillFriendRow:
    case kFillGroupRow: {
      ListFillHandler* handler = nullptr;
      {
        std::lock_guard lock(mutex_);
        // Read under the lock as set_list_fill_handler may change it; the handler is called
        // unlocked.
        handler = list_fill_handler_;
      }
      if (handler != nullptr) handler->serve_list_fill(item);
      // Counted as Sent even when no handler is set.
      return SendOutcome::Sent;
    }
    default:
      return SendOutcome::Failed;
  }
}

}  // namespace novrel
