/*
 * Tests HistoryTap, which stands in front of an OutgoingQueue and turns each message it handles
 * into a history row through a HistoryRecorder. ListRecorder and ListQueue keep everything they
 * receive, so a test can compare what reached the queue with what was recorded. The cases check
 * that sends still reach the queue and that rows carry the network name and a direction. While the
 * guard returned by incoming() is alive, answers carry the recorded row's id. The third test
 * checks set_sending_here, which routes answers through send_here_or_enqueue.
 */
#include "core/robot/history_tap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace novrel {
namespace {

class ListRecorder final : public HistoryRecorder {
 public:
  // Row ids start at 101 and rise by one per row, so a test can tell which recorded row another
  // row points back to; the first row recorded gets 101.
  std::uint64_t record(HistoryRow row) override {
    rows.push_back(std::move(row));
    return 100 + rows.size();
  }
  std::vector<HistoryRow> rows;
};

// The using declaration keeps the base class's other enqueue_send overloads visible beside the
// override below.
class ListQueue final : public OutgoingQueue {
 public:
  using OutgoingQueue::enqueue_send;
  void enqueue_send(SendQueueItem item) override { items.push_back(std::move(item)); }
  // The item is also appended to items, so a test counts every item in one list whichever path it
  // took.
  void send_here_or_enqueue(SendQueueItem item) override {
    sent_here.push_back(item.text);
    items.push_back(std::move(item));
  }
  std::vector<SendQueueItem> items;
  std::vector<std::string> sent_here;  // texts offered to be sent on the caller's thread
};

// Builds an incoming row with fixed text; an empty group number stands for a message from a
// friend.
HistoryRow message_from(std::string contact, std::string group = {}) {
  HistoryRow row;
  row.contact = std::move(contact);
  row.group_number = std::move(group);
  row.text = "hello";
  return row;
}

TEST(HistoryTap, AnswersLinkToTheRowBeingHandledAndOnlyWhileItIs) {
  ListRecorder recorder;
  ListQueue queue;
  HistoryTap tap(queue, &recorder, "webqq");
  {
    // While `answering` lives, sends through the tap are recorded as answers to this row, whose id
    // is 101 because it is the first row recorded.
    const auto answering = tap.incoming(message_from("111", "9000"));
    tap.enqueue_send(kSendGroup, "gid", "first answer", "code");
    tap.enqueue_send(kSendGroup, "gid", "second answer", "code");
  }
  // Sent after the guard is gone, so this row answers nothing and has no contact.
  tap.enqueue_send(kSendGroup, "gid", "announcement", "code");
  // A list-fill item reaches the queue but is not recorded, so there are four rows: the incoming
  // one, two answers and the announcement.
  tap.enqueue_send(SendQueueItem{kFillFriendRow, "1", "uin", "name", 7});

  ASSERT_EQ(queue.items.size(), 4u);  // everything goes on, unchanged
  EXPECT_EQ(queue.items[3].list_load, 7u);
  ASSERT_EQ(recorder.rows.size(), 4u);  // list fills are no messages
  for (const HistoryRow& row : recorder.rows) EXPECT_EQ(row.network, "webqq");
  // Rows 1 and 2 are the two answers; row 0 is the incoming message itself.
  for (int i : {1, 2}) {
    EXPECT_EQ(recorder.rows[i].direction, HistoryDirection::kAnswer);
    EXPECT_EQ(recorder.rows[i].answers, 101u);
    EXPECT_EQ(recorder.rows[i].contact, "111");
    EXPECT_EQ(recorder.rows[i].group_number, "9000");
  }
  EXPECT_EQ(recorder.rows[2].text, "second answer");
  EXPECT_EQ(recorder.rows[3].answers, 0u);
  EXPECT_EQ(recorder.rows[3].contact, "");
  EXPECT_EQ(recorder.rows[3].text, "announcement");
}

TEST(HistoryTap, TheOperatorsTapRecordsOperatorSendsAndWithoutRecorderOnlyPasses) {
  ListRecorder recorder;
  ListQueue queue;
  // This tap is given kOperator, so its sends are recorded with that direction instead of the
  // tap's default.
  HistoryTap operator_tap(queue, &recorder, "onebot", HistoryDirection::kOperator);
  operator_tap.enqueue_send(kSendFriend, "uin", "typed by hand");
  ASSERT_EQ(recorder.rows.size(), 1u);
  EXPECT_EQ(recorder.rows[0].direction, HistoryDirection::kOperator);
  EXPECT_EQ(recorder.rows[0].network, "onebot");

  // With a null recorder the tap records nothing but still forwards each send.
  HistoryTap silent(queue, nullptr, "webqq");
  { const auto answering = silent.incoming(message_from("1")); }
  silent.enqueue_send(kSendFriend, "uin", "text");
  EXPECT_EQ(recorder.rows.size(), 1u);
  // The operator's send plus this one; incoming() itself put nothing on the queue.
  EXPECT_EQ(queue.items.size(), 2u);
}

// The event thread lets its tap offer answers to be sent on the thread itself only while no
// other event waits; recording is the same either way.
TEST(HistoryTap, OffersSendingHereOnlyWhileAllowed) {
  ListRecorder recorder;
  ListQueue queue;
  HistoryTap tap(queue, &recorder, "onebot");
  // Sent before set_sending_here(true), so it goes only through enqueue_send.
  tap.enqueue_send(kSendFriend, "uin", "before");
  tap.set_sending_here(true);
  {
    const auto answering = tap.incoming(message_from("111"));
    // The only send made while sending here is allowed, so it is the only text in sent_here.
    tap.enqueue_send(kSendFriend, "uin", "last event's answer");
  }
  tap.set_sending_here(false);
  tap.enqueue_send(kSendFriend, "uin", "more events wait");
  EXPECT_EQ(queue.sent_here, std::vector<std::string>{"last event's answer"});
  // All three sends are in items, because ListQueue keeps the ones offered here as well; the four
  // rows are the three sends and the incoming message.
  EXPECT_EQ(queue.items.size(), 3u);
  EXPECT_EQ(recorder.rows.size(), 4u);
}

}  // namespace
}  // namespace novrel
