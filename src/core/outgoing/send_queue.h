// The process-wide send queue: unbounded, filled from any thread and emptied by five
// long-lived workers. Messages (kinds 1-3) go out only while auto-reply is on; list fills
// (kinds 11, 12) are always served; other kinds are dropped. A worker takes the oldest
// message before any list fill, so answers never wait behind the lookups of a big list;
// messages keep their order among themselves, and so do list fills.
//
// While the robot is not online the queue holds its items: hold() and resume() follow the
// connection's state. A message whose send failed because the session was lost goes back to
// the front and waits for resume(), or, when no word of the connection comes, is tried again
// after 1 s, doubling up to 60 s. A message older than five minutes when its turn comes is
// dropped, with a line in the message log.
//
// Threads: enqueue_send from any thread (event thread, UI thread, list loads); hold() and
// resume() from whichever thread reports the connection (poll thread, OneBot I/O thread);
// the five workers take items and send; start() and stop() belong to the owner's thread.
// send_here_or_enqueue sends on its caller's thread when the queue is idle: an answer to the
// last event waiting goes out without waking a worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/backoff.h"
#include "core/common/message_log_sink.h"
#include "core/network/network.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/settings/robot_settings.h"

namespace novrel {

class SendQueue final : public OutgoingQueue {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kWorkerCount = 5;
  static constexpr std::chrono::minutes kLongestWait{5};
  static constexpr std::chrono::milliseconds kFirstRetry{1000};
  static constexpr std::chrono::milliseconds kLongestRetry{60000};

  SendQueue(MessageSender& sender, const SettingsHub& settings);
  ~SendQueue() override;
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Set before start(); without a handler list fills are dropped.
  void set_list_fill_handler(ListFillHandler* handler);
  // Where dropped messages are told; set before start().
  void set_drop_log(MessageLogSink* log) { drop_log_ = log; }
  // The clock of the five-minute rule (tests); set before start().
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // Starts the workers; does nothing when they already run.
  void start();
  // Drops the items not yet taken and joins the workers; a worker in the middle of an item
  // finishes it first.
  void stop();

  // The robot is reconnecting or offline: items wait. Back online: they go.
  void hold();
  void resume();

  using OutgoingQueue::enqueue_send;
  void enqueue_send(SendQueueItem item) override;
  // Sends here when the workers run, nothing waits and no item is being sent; else queues.
  void send_here_or_enqueue(SendQueueItem item) override;

  // True once the queue is empty and no worker holds an item; false at the deadline.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);
  std::size_t pending() const;

 private:
  struct Queued {
    SendQueueItem item;
    std::chrono::steady_clock::time_point queued_at;
    std::uint64_t order = 0;  // arrival order, kept when an item goes back into the queue
  };

  bool empty() const { return messages_.empty() && list_fills_.empty(); }
  Queued take_next();  // under the lock, from a non-empty queue
  void work();
  // Sends a taken item unlocked and settles its outcome; `lock` is held before and after.
  void serve(std::unique_lock<std::mutex>& lock, Queued queued);
  SendOutcome handle(const SendQueueItem& item);
  bool paused_locked() const;
  // Takes the messages at the front that waited too long; their lines are written unlocked.
  std::vector<SendQueueItem> take_expired_locked(std::chrono::steady_clock::time_point now);
  void log_dropped(const std::vector<SendQueueItem>& dropped);

  MessageSender& sender_;
  const SettingsHub& settings_;
  ListFillHandler* list_fill_handler_ = nullptr;
  MessageLogSink* drop_log_ = nullptr;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };

  mutable std::mutex mutex_;
  std::condition_variable item_ready_;
  std::condition_variable idle_;
  std::deque<Queued> messages_;    // every kind but the list fills
  std::deque<Queued> list_fills_;  // kinds 11 and 12
  int busy_workers_ = 0;
  std::uint64_t next_order_ = 0;
  bool stopping_ = false;
  bool held_ = false;
  std::chrono::steady_clock::time_point retry_at_{};
  Backoff retry_backoff_{kFirstRetry, kLongestRetry};
  std::vector<std::thread> workers_;
};

}  // namespace novrel
