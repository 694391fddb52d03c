// Turns one element of a poll reply into the network event it tells of. Runs on the poll
// thread, one element at a time.
#pragma once

#include <string>
#include <string_view>

#include "core/network/network.h"

namespace novrel {

enum class PollEventKind : int {
  FriendMessage = 1,
  GroupMessage = 2,
  SessionMessage = 3,
  GroupSystemMessage = 11,
  Shake = 12,
  GroupWebMessage = 13,
};

// The fields of a group system element; every member is text as cut out of the element,
// empty when unread.
struct PollEvent {
  std::string from_uin;
  std::string t_gcode;
  std::string msg_type;
  std::string op_type;
  std::string member_uin;
  std::string member_marker;
};

// The message text of a friend, group or session element: the content array after its font
// element, \u escapes decoded, everything else as sent (quotes, faces, escapes).
std::string read_message_text(std::string_view element, PollEventKind kind);

class EventDecoder {
 public:
  explicit EventDecoder(NetworkEvents& events) : events_(events) {}

  void decode_event(const std::string& element, PollEventKind kind);

 private:
  void decode_friend_message(const std::string& element);
  void decode_group_message(const std::string& element);
  void decode_session_message(const std::string& element);
  void decode_shake(const std::string& element);
  void decode_group_system_message(const std::string& element);
  void decode_join_request(const std::string& element, const PollEvent& event);

  NetworkEvents& events_;
};

}  // namespace novrel
