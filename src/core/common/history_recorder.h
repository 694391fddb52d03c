// What the robot hands to its durable history: one row per event, in or out. The recorder
// only queues (it never waits for a disk), so the event thread may call it for every message.
#pragma once

#include <cstdint>
#include <string>

namespace novrel {

enum class HistoryDirection : int {
  kIncoming,    // a message (or shake) that arrived
  kAnswer,      // what the robot queued, answering a row or on its own (announcements)
  kOperator,    // what the operator typed in the send dialog
  kGroupEvent,  // a member joined or left, a join request and its decision
  kError,       // the session was lost, the account signed in elsewhere
};

// "in", "answer", "operator", "event", "error": the stored names.
const char* history_direction_name(HistoryDirection direction);

// How a row's text reads. A received message comes as its robot text (JSON string pieces, faces,
// pictures; a friend's without its opening quote), and the store keeps what a person reads of
// it: the writer works that out, off the event thread.
enum class HistoryText : int { kAsIs, kMessagePieces, kFriendMessagePieces };

// Texts are GBK, as everywhere in the core; the store converts them.
struct HistoryRow {
  std::int64_t time_ms = 0;  // UTC epoch milliseconds; 0: the recorder stamps the time
  std::string network;       // "webqq", "onebot"
  HistoryDirection direction = HistoryDirection::kIncoming;
  std::string category;  // "好友", "Q群", "临时", ...
  std::string contact;   // the person's QQ number
  std::string nick;
  std::string group_number;
  std::string text;
  HistoryText text_form = HistoryText::kAsIs;
  std::uint64_t answers = 0;  // the id of the row this one answers; 0: none
};

class HistoryRecorder {
 public:
  virtual ~HistoryRecorder() = default;
  // Any thread. Queues the row and returns the id it will be stored under (ids grow; the
  // recorder assigns them, so nobody waits for the database to learn one).
  virtual std::uint64_t record(HistoryRow row) = 0;
};

}  // namespace novrel
