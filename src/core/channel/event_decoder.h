// Turns one element of a poll reply into log entries, replies, announcements and the
// group-administration actions. Runs on the poll thread, one element at a time.
#pragma once

#include <string>
#include <string_view>

#include "core/session/services.h"
#include "core/settings/robot_settings.h"

namespace novrel {

class OutgoingQueue;

enum class PollEventKind : int {
  FriendMessage = 1,
  GroupMessage = 2,
  SessionMessage = 3,
  GroupSystemMessage = 11,
  Shake = 12,
  GroupWebMessage = 13,
};

// One decoded element; every member is text as cut out of the element, empty when unread.
struct PollEvent {
  PollEventKind kind = PollEventKind::FriendMessage;
  std::string from_uin;
  std::string text;
  std::string group_code;
  std::string info_seq;
  std::string send_uin;
  std::string id;
  std::string t_gcode;
  std::string msg_type;
  std::string op_type;
  std::string member_uin;
  std::string member_marker;
  std::string number;
  std::string nick;
};

// The number and nickname lookups (blocking requests on the calling thread).
class ContactLookup {
 public:
  virtual ~ContactLookup() = default;
  // Form 1: a user's uin to the QQ number; form 2: a group code (or session uin) to a number.
  virtual std::string lookup_number(const std::string& value, int form) = 0;
  virtual std::string lookup_nick(const std::string& uin) = 0;
};

// The reply rules as the decoder hands messages to them.
class MessageReplier {
 public:
  virtual ~MessageReplier() = default;
  virtual void reply_to_friend(const std::string& number, const std::string& from_uin,
                               const std::string& text) = 0;
  virtual void reply_to_group(const std::string& info_seq, const std::string& group_code,
                              const std::string& text, const std::string& from_uin,
                              const std::string& number) = 0;
  virtual void reply_to_session(const std::string& number, const std::string& from_uin,
                                const std::string& id, const std::string& text) = 0;
};

// Where received messages are logged.
class MessageLogSink {
 public:
  virtual ~MessageLogSink() = default;
  virtual void add_message_box_entry(const std::string& category, const std::string& text) = 0;
};

struct EventDecoderLinks {
  Services services;
  SettingsHub& settings;
  ContactLookup& lookups;
  MessageReplier& replies;
  MessageLogSink& log;
  OutgoingQueue& queue;
};

// The message text of a friend, group or session element: the content array after its font
// element, \u escapes decoded, everything else as sent (quotes, faces, escapes).
std::string read_message_text(std::string_view element, PollEventKind kind);

// Group administration by the settings and rows given (pure; the decoder passes the current
// snapshots).
bool should_kick_joiner(const RobotSettings& settings, const GroupAdminTable& rows,
                        std::string_view group_number, std::string_view qq_number);
// "1" accept, "2" leave open, any other text: refuse with that text as the reason.
std::string join_request_answer(const RobotSettings& settings, const GroupAdminTable& rows,
                                std::string_view group_number, std::string_view qq_number);

class EventDecoder {
 public:
  explicit EventDecoder(EventDecoderLinks links) : links_(links) {}

  void decode_event(const std::string& element, PollEventKind kind);

  // Removes a member from a group (group administration server).
  void kick_member(const std::string& group_number, const std::string& qq_number);
  // Accepts, or refuses with `reason`, a request to join the group.
  void answer_join_request(const std::string& group_uin, const std::string& requester_uin,
                           bool accept, const std::string& reason);

 private:
  void decode_friend_message(const std::string& element);
  void decode_group_message(const std::string& element);
  void decode_session_message(const std::string& element);
  void decode_shake(const std::string& element);
  void decode_group_system_message(const std::string& element);
  void handle_join_request(const std::string& element, const PollEvent& event,
                           const RobotSettings& settings, const GroupAdminTable& rows);

  EventDecoderLinks links_;
};

}  // namespace novrel
