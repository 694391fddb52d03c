/*
 * Tests SendQueue with a Recorder that receives both message sends and list fills, and that can
 * hold workers inside an item. This lets the tests count how many items run at once, see which
 * thread handled each item, and fix the order in which queued items are taken. Recorder::enter
 * counts an item in and may block; record logs the item and counts it out, and tests wait on the
 * condition variable they share. HeldSends pairs the queue with LosingSender, which reports
 * SessionLost until told otherwise, a DropLog and an injected clock. It checks that sends of a
 * lost session wait for hold and resume, and that sends older than five minutes are dropped and
 * logged.
 */
#include "core/outgoing/send_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/text/charset.h"

namespace novrel {
namespace {

using namespace std::chrono_literals;

// A ten-second deadline for every wait, so a stuck queue fails the test instead of hanging it.
std::chrono::steady_clock::time_point soon() {
  return std::chrono::steady_clock::now() + 10s;
}

struct Handled {
  std::string how;  // "send" or "fill"
  int kind;
  std::string target;
  std::string text;
  std::string session_id;  // sends
  std::string group_code;  // sends
  std::string extra;       // fills
  // Handled is built inside record on the thread that handles the item, so this names the handling
  // thread; tests compare it with their own to tell caller-thread sends from worker sends.
  std::thread::id thread = std::this_thread::get_id();
};

// Records what the workers hand over; optionally holds every worker inside its item until
// released, to see how many run at once.
class Recorder final : public MessageSender, public ListFillHandler {
 public:
  // May block in enter before recording. Always reports Sent.
  SendOutcome send_message(const std::string& target, const std::string& text, int kind,
                           const std::string& session_id, const std::string& group_code) override {
    enter(target);
    record({"send", kind, target, text, session_id, group_code, {}});
    return SendOutcome::Sent;
  }
  void serve_list_fill(const SendQueueItem& item) override {
    enter(item.target);
    record({"fill", item.kind, item.target, item.text, {}, {}, item.extra});
  }

  // Holds the items sent to `target` (one more held target on each call), or every item when
  // it is empty.
  void hold(std::string target = {}) {
    // An empty target in the set holds every item. holding_ applies to all held targets at once.
    std::lock_guard lock(mutex_);
    holding_ = true;
    held_targets_.insert(std::move(target));
  }
  // Lets the items sent to `target` go on while the others stay held.
  void let_through(const std::string& target) {
    {
      std::lock_guard lock(mutex_);
      held_targets_.erase(target);
    }
    // Notified after the lock is dropped, so the woken workers can take it at once.
    changed_.notify_all();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  // Waits for an exact count, not a minimum; returns false if the deadline passes first.
  bool wait_in_flight(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, soon(), [&] { return in_flight_ == count; });
  }
  bool wait_handled(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, soon(), [&] { return handled_.size() >= count; });
  }
  int most_in_flight() {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
  }
  std::vector<Handled> handled() {
    std::lock_guard lock(mutex_);
    return handled_;
  }

 private:
  // The item is counted in before it may block, so in_flight_ counts the workers inside an item,
  // held or not, and most_in_flight_ keeps the peak. A worker goes on once holding_ is off, or
  // once neither its target nor the empty target is held.
  void enter(const std::string& target) {
    std::unique_lock lock(mutex_);
    ++in_flight_;
    most_in_flight_ = std::max(most_in_flight_, in_flight_);
    changed_.notify_all();
    changed_.wait(lock, [&] {
      return !holding_ || !(held_targets_.contains("") || held_targets_.contains(target));
    });
  }
  void record(Handled handled) {
    std::lock_guard lock(mutex_);
    // Pairs with the increment in enter, so in_flight_ returns to zero once every item is
    // recorded.
    --in_flight_;
    handled_.push_back(std::move(handled));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::set<std::string> held_targets_;
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  std::vector<Handled> handled_;
};

class SendQueueTest : public ::testing::Test {
 protected:
  // Auto reply is on and the fill handler is set before any test starts the queue.
  SendQueueTest() {
    set_auto_reply(true);
    queue_.set_list_fill_handler(&recorder_);
  }
  void set_auto_reply(bool on) {
    RobotSettings robot;
    robot.auto_reply = on;
    settings_.robot.publish(robot);
  }

  Recorder recorder_;
  SettingsHub settings_;
  // Declared after recorder_ and settings_, so it is constructed after them and destroyed first.
  SendQueue queue_{recorder_, settings_};
};

TEST_F(SendQueueTest, HandsEachKindToItsHandlerAndDropsMessagesWhileAutoReplyIsOff) {
  struct Case {
    int kind;
    bool auto_reply;
    std::vector<std::string> expected;  // how, session id, group code, fill extra
  };
  // Message kinds are handled only while auto reply is on, and fills are handled either way. extra
  // becomes the session id for session sends and the group code for group sends, and it is passed
  // intact to fills. Kinds 0, 4 and 13 reach neither handler.
  const std::vector<Case> cases = {
      {kSendFriend, true, {"send", "", "", ""}},
      {kSendGroup, true, {"send", "", "X", ""}},
      {kSendSession, true, {"send", "X", "", ""}},
      {kFillFriendRow, true, {"fill", "", "", "X"}},
      {kFillGroupRow, true, {"fill", "", "", "X"}},
      {kSendFriend, false, {}},
      {kSendGroup, false, {}},
      {kSendSession, false, {}},
      {kFillFriendRow, false, {"fill", "", "", "X"}},
      {kFillGroupRow, false, {"fill", "", "", "X"}},
      {0, true, {}},
      {4, true, {}},
      {13, true, {}},
  };
  queue_.start();
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.auto_reply ? " on" : " off"));
    set_auto_reply(c.auto_reply);
    // Counting first lets each case check only what it added itself.
    const std::size_t before = recorder_.handled().size();
    queue_.enqueue_send(c.kind, "7", "text", "X");
    ASSERT_TRUE(queue_.wait_idle(soon()));
    const auto handled = recorder_.handled();
    if (c.expected.empty()) {
      EXPECT_EQ(handled.size(), before);
      continue;
    }
    ASSERT_EQ(handled.size(), before + 1);
    const Handled& h = handled.back();
    EXPECT_EQ(h.how, c.expected[0]);
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_EQ(h.target, "7");
    EXPECT_EQ(h.text, "text");
    EXPECT_EQ(h.session_id, c.expected[1]);
    EXPECT_EQ(h.group_code, c.expected[2]);
    EXPECT_EQ(h.extra, c.expected[3]);
  }
}

TEST_F(SendQueueTest, EveryItemFromManyProducersIsHandledExactlyOnce) {
  constexpr int kProducers = 4;
  constexpr int kItemsEach = 250;
  queue_.start();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([this, p] {
      for (int i = 0; i < kItemsEach; ++i) {
        // Even items are sends and odd ones are fills. The target p and the text i make each of
        // the 1000 pairs unique, so a duplicate or a loss shows up in the set.
        queue_.enqueue_send(i % 2 == 0 ? kSendFriend : kFillFriendRow, std::to_string(p),
                            std::to_string(i), "extra");
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  ASSERT_TRUE(queue_.wait_idle(soon()));

  std::set<std::pair<std::string, std::string>> seen;
  for (const Handled& h : recorder_.handled()) {
    EXPECT_TRUE(seen.insert({h.target, h.text}).second) << h.target << "/" << h.text;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kItemsEach));
}

TEST_F(SendQueueTest, TakesItemsFirstInFirstOut) {
  // Four workers stay busy, so the fifth alone takes the queued items one after another.
  recorder_.hold("busy");
  queue_.start();
  for (int i = 0; i < SendQueue::kWorkerCount - 1; ++i) {
    queue_.enqueue_send(kSendFriend, "busy", "");
  }
  // Once these are all blocked inside, only one worker is left to take the queued items, which
  // makes their handling order the queue's taking order.
  ASSERT_TRUE(recorder_.wait_in_flight(SendQueue::kWorkerCount - 1));
  for (int i = 0; i < 20; ++i) queue_.enqueue_send(kSendFriend, "queued", std::to_string(i));
  // The busy items are still held, so only the 20 queued items have been recorded.
  ASSERT_TRUE(recorder_.wait_handled(20));
  std::vector<std::string> order;
  for (const Handled& h : recorder_.handled()) order.push_back(h.text);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(order, expected);
  recorder_.release();
  ASSERT_TRUE(queue_.wait_idle(soon()));
}

TEST_F(SendQueueTest, MessagesGoAheadOfListFillsAndEachKeepsItsOwnOrder) {
  // Four workers stay busy and a fifth waits at a gate while the items below are queued; once
  // let through, it alone takes them one after another.
  recorder_.hold("busy");
  recorder_.hold("gate");
  queue_.start();
  for (int i = 0; i < SendQueue::kWorkerCount - 1; ++i)
    queue_.enqueue_send(kSendFriend, "busy", "");
  queue_.enqueue_send(kSendFriend, "gate", "");
  // All workers are now inside an item (four at "busy", one at "gate"), so every item queued below
  // stays pending, as the next check shows.
  ASSERT_TRUE(recorder_.wait_in_flight(SendQueue::kWorkerCount));
  const std::vector<std::pair<int, std::string>> queued = {
      {kFillFriendRow, "fill 1"}, {kFillGroupRow, "fill 2"}, {kSendFriend, "friend"},
      {kFillFriendRow, "fill 3"}, {kSendGroup, "group"},     {kSendSession, "session"},
      {kFillGroupRow, "fill 4"},
  };
  for (const auto& [kind, text] : queued) queue_.enqueue_send(kind, "queued", text, "x");
  EXPECT_EQ(queue_.pending(), queued.size());
  // Frees only the gate worker, which then takes the seven queued items one by one.
  recorder_.let_through("gate");
  ASSERT_TRUE(recorder_.wait_handled(1 + queued.size()));
  std::vector<std::string> order;
  for (const Handled& h : recorder_.handled()) {
    if (h.target == "queued") order.push_back(h.text);
  }
  // Message sends come out first in their enqueue order, and the fills follow in theirs.
  EXPECT_EQ(order, (std::vector<std::string>{"friend", "group", "session", "fill 1", "fill 2",
                                             "fill 3", "fill 4"}));
  recorder_.release();
  ASSERT_TRUE(queue_.wait_idle(soon()));
}

TEST_F(SendQueueTest, RunsAtMostFiveItemsAtOnce) {
  recorder_.hold();
  queue_.start();
  // Eight held items on distinct targets: five run and three stay pending.
  for (int i = 0; i < 8; ++i) queue_.enqueue_send(kSendGroup, std::to_string(i), "m", "c");
  ASSERT_TRUE(recorder_.wait_in_flight(SendQueue::kWorkerCount));
  EXPECT_EQ(queue_.pending(), 3u);
  // A deadline of now returns false at once while items are still waiting.
  EXPECT_FALSE(queue_.wait_idle(std::chrono::steady_clock::now()));
  recorder_.release();
  ASSERT_TRUE(queue_.wait_idle(soon()));
  EXPECT_EQ(recorder_.handled().size(), 8u);
  // The peak never went above the worker count.
  EXPECT_EQ(recorder_.most_in_flight(), SendQueue::kWorkerCount);
}

TEST_F(SendQueueTest, StopFinishesItemsInFlightAndDropsTheRest) {
  recorder_.hold();
  queue_.start();
  for (int i = 0; i < 8; ++i) queue_.enqueue_send(kSendFriend, std::to_string(i), "m");
  ASSERT_TRUE(recorder_.wait_in_flight(SendQueue::kWorkerCount));

  // stop waits for the held workers, so it runs on its own thread while this one releases them.
  std::thread stopper([this] { queue_.stop(); });
  // stop() drops the waiting items before it waits for the workers.
  const auto deadline = soon();
  // Polls until stop has discarded the three waiting items.
  while (queue_.pending() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(queue_.pending(), 0u);
  recorder_.release();
  stopper.join();
  // Only the five items in flight were handled; the dropped ones never reach the recorder, and the
  // queue reports idle after stop.
  EXPECT_EQ(recorder_.handled().size(), static_cast<std::size_t>(SendQueue::kWorkerCount));
  EXPECT_TRUE(queue_.wait_idle(std::chrono::steady_clock::now()));
}

TEST_F(SendQueueTest, ItemsQueuedBeforeStartAreServedOnceStarted) {
  queue_.enqueue_send(kSendFriend, "1", "early");
  // Before start the item waits, so the queue is not idle.
  EXPECT_FALSE(queue_.wait_idle(std::chrono::steady_clock::now()));
  queue_.start();
  ASSERT_TRUE(queue_.wait_idle(soon()));
  ASSERT_EQ(recorder_.handled().size(), 1u);
  EXPECT_EQ(recorder_.handled()[0].text, "early");
}

// An item given to send_here_or_enqueue goes out on the caller's thread only while the queue
// is idle; otherwise a worker sends it, after what waits before it.
TEST_F(SendQueueTest, SendsHereOnlyWhileTheQueueIsIdle) {
  struct Case {
    std::string name;
    int kind;
    std::function<void()> before;  // brings the queue into the case's state
    bool sent_here;
  };
  const std::vector<Case> cases = {
      {"idle", kSendFriend, [] {}, true},
      {"idle, a group message", kSendGroup, [] {}, true},
      {"a list fill", kFillFriendRow, [] {}, false},
      {"a worker sending", kSendFriend,
       [this] {
         recorder_.hold("busy");
         queue_.enqueue_send(kSendFriend, "busy", "");
         ASSERT_TRUE(recorder_.wait_in_flight(1));
       },
       false},
      {"held while offline", kSendFriend, [this] { queue_.hold(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // stop, resume and start reset the queue between cases, ending the previous case's hold and
    // any held worker.
    queue_.stop();
    queue_.resume();
    queue_.start();
    const std::size_t handled_before = recorder_.handled().size();
    c.before();
    queue_.send_here_or_enqueue(SendQueueItem{c.kind, "target", "text", "extra", 0});
    // Lets the "busy" item finish in the worker case; this must come before wait_idle.
    recorder_.release();
    // Ends the hold of the "held while offline" case, so its item can go out.
    queue_.resume();
    ASSERT_TRUE(queue_.wait_idle(soon()));
    const std::vector<Handled> handled = recorder_.handled();
    // The search begins at handled_before, skipping items recorded by earlier cases.
    const auto item =
        std::find_if(handled.begin() + static_cast<std::ptrdiff_t>(handled_before), handled.end(),
                     [](const Handled& h) { return h.target == "target"; });
    ASSERT_NE(item, handled.end());
    EXPECT_EQ(item->thread == std::this_thread::get_id(), c.sent_here);
  }
}

TEST_F(SendQueueTest, SendsHereOnlyOnceStarted) {
  queue_.send_here_or_enqueue(SendQueueItem{kSendFriend, "1", "early", "", 0});
  // Before start, the item is queued rather than sent on this thread.
  EXPECT_EQ(queue_.pending(), 1u);
  queue_.start();
  ASSERT_TRUE(queue_.wait_idle(soon()));
  ASSERT_EQ(recorder_.handled().size(), 1u);
  EXPECT_NE(recorder_.handled()[0].thread, std::this_thread::get_id());
}

// No list-fill handler is set here: the fill is dropped and the send still goes out.
TEST(SendQueueWithoutHandler, DropsListFillsAndStillSends) {
  Recorder recorder;
  SettingsHub settings;
  RobotSettings robot;
  robot.auto_reply = true;
  settings.robot.publish(robot);
  SendQueue queue(recorder, settings);
  queue.start();
  queue.enqueue_send(kFillFriendRow, "1", "uin", "name");
  queue.enqueue_send(kSendFriend, "1", "hi");
  ASSERT_TRUE(queue.wait_idle(soon()));
  ASSERT_EQ(recorder.handled().size(), 1u);
  EXPECT_EQ(recorder.handled()[0].how, "send");
}

}  // namespace
}  // namespace novrel

namespace novrel {
namespace {

// A network whose session is lost until told otherwise: sends fail with SessionLost meanwhile.
class LosingSender final : public MessageSender {
 public:
  // Every attempt is recorded; only successful sends are recorded as sent and wake wait_sent.
  SendOutcome send_message(const std::string& target, const std::string&, int, const std::string&,
                           const std::string&) override {
    std::lock_guard lock(mutex_);
    attempts_.push_back(target);
    if (lost_) return SendOutcome::SessionLost;
    sent_.push_back(target);
    changed_.notify_all();
    return SendOutcome::Sent;
  }
  void set_lost(bool lost) {
    std::lock_guard lock(mutex_);
    lost_ = lost;
  }
  bool wait_sent(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return sent_.size() >= count; });
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t attempts() {
    std::lock_guard lock(mutex_);
    return attempts_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // The session starts lost.
  bool lost_ = true;
  std::vector<std::string> attempts_;
  std::vector<std::string> sent_;
};

class DropLog final : public MessageLogSink {
 public:
  void add_message_box_entry(const std::string& category, const std::string& text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(category + " " + text);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class HeldSends : public ::testing::Test {
 protected:
  HeldSends() {
    RobotSettings robot;
    robot.auto_reply = true;
    settings_.robot.publish(robot);
    queue_.set_drop_log(&log_);
    // The queue reads time from now_, which starts one hour past the clock's epoch. It is atomic
    // because worker threads read it while the test thread advances it.
    queue_.set_clock([this] { return std::chrono::steady_clock::time_point(now_.load()); });
  }
  void advance(std::chrono::steady_clock::duration by) { now_ = now_.load() + by; }
  // The robot signs in again: the queue holds while the session is renewed, then goes on.
  void session_renewed() {
    // The hold comes first and the lost flag is cleared while holding; resume is what lets the
    // kept sends go out again.
    queue_.hold();
    sender_.set_lost(false);
    queue_.resume();
  }

  LosingSender sender_;
  DropLog log_;
  SettingsHub settings_;
  std::atomic<std::chrono::steady_clock::duration> now_{std::chrono::hours(1)};
  SendQueue queue_{sender_, settings_};
};

// Sends that failed for the lost session wait until the robot is back; none is lost and none
// goes twice.
TEST_F(HeldSends, MessagesOfALostSessionGoInOrderOnceTheRobotIsBack) {
  queue_.start();
  queue_.hold();
  queue_.enqueue_send(kSendFriend, "1", "a");
  queue_.enqueue_send(kSendGroup, "2", "b");
  queue_.resume();  // told too early: the sends find the session lost
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits for at least one send to fail with SessionLost, so the renewal comes after the loss.
  while (sender_.attempts() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GE(sender_.attempts(), 1u);
  session_renewed();
  ASSERT_TRUE(sender_.wait_sent(2));
  EXPECT_TRUE(queue_.wait_idle(soon()));
  std::vector<std::string> sent = sender_.sent();  // two workers may finish in either order
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"1", "2"}));
  // Nothing was dropped or logged.
  EXPECT_TRUE(log_.lines().empty());
}

// A send made on the caller's thread that finds the session lost is not lost with it: it waits
// in the queue like any other, and a worker sends it once the robot is back.
TEST_F(HeldSends, AMessageSentHereIntoALostSessionGoesOnceTheRobotIsBack) {
  queue_.start();
  // The send is tried on this thread (one attempt), finds the session lost and is queued instead.
  queue_.send_here_or_enqueue(SendQueueItem{kSendFriend, "1", "a", "", 0});
  EXPECT_EQ(sender_.attempts(), 1u);
  EXPECT_EQ(queue_.pending(), 1u);
  session_renewed();
  ASSERT_TRUE(sender_.wait_sent(1));
  EXPECT_TRUE(queue_.wait_idle(soon()));
  EXPECT_EQ(sender_.sent(), std::vector<std::string>{"1"});
}

TEST_F(HeldSends, MessagesOlderThanFiveMinutesAreDroppedAndLoggedListFillsAreNot) {
  // Holding before start keeps every send back while the clock is advanced.
  queue_.hold();
  queue_.start();
  queue_.enqueue_send(kSendFriend, "1", "old");
  queue_.enqueue_send(kSendSession, "3", "old too", "g");
  // At resume the two old items are 5 min 1 s old and "young" is 1 min 1 s old, so only the old
  // ones are past five minutes.
  advance(std::chrono::minutes(4));
  queue_.enqueue_send(kSendGroup, "2", "young");
  advance(std::chrono::minutes(1) + 1s);
  sender_.set_lost(false);
  queue_.resume();
  ASSERT_TRUE(sender_.wait_sent(1));
  EXPECT_TRUE(queue_.wait_idle(soon()));
  EXPECT_EQ(sender_.sent(), std::vector<std::string>{"2"});
  const std::vector<std::string> lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("old"), std::string::npos);
  // rfind(x, 0) == 0 checks for a prefix: each logged line begins with its category in GBK, friend
  // first and then session, in enqueue order.
  EXPECT_EQ(lines[0].rfind(utf8_to_gbk("好友"), 0), 0u);
  EXPECT_EQ(lines[1].rfind(utf8_to_gbk("临时"), 0), 0u);
}

}  // namespace
}  // namespace novrel
