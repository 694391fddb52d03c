// Reads one frame that an OneBot implementation sends (UTF-8 JSON text) into a typed event,
// an API response, or a note why it was skipped. Tolerant of what implementations really
// send: keys in any order, extra keys, ids as numbers or digit strings, times in seconds or
// milliseconds, invalid UTF-8. Numbers come out as decimal text, names and texts as GBK.
// Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/onebot/onebot_message.h"

namespace novrel::onebot {

// A friend, group or temporary-session message from someone else.
struct MessageEvent {
  MessageKind kind = MessageKind::Friend;
  std::string self_id;
  std::string user_id;     // the sender
  std::string group_id;    // group: the group; session: the group it runs through, may be empty
  std::string message_id;  // opaque
  std::string nickname;    // GBK, may be empty
  std::string card;        // GBK group card, may be empty
  std::int64_t time = 0;   // Unix seconds, 0 when absent
  Segments segments;
  MessageText text;
};

// A poke aimed at the robot: the robot's window shake. `group_id` is set for a group poke.
struct ShakeEvent {
  std::string self_id;
  std::string user_id;
  std::string group_id;
};

struct MemberJoinedEvent {
  std::string self_id;
  std::string group_id;
  std::string user_id;
  std::string operator_id;  // often "0": implementations rarely know it
  bool invited = false;     // sub_type "invite"; "approve" otherwise
};

enum class LeaveKind { Leave, Kick, KickMe };

struct MemberLeftEvent {
  std::string self_id;
  std::string group_id;
  std::string user_id;
  std::string operator_id;
  LeaveKind how = LeaveKind::Leave;  // KickMe also when the robot itself is the one removed
};

struct AdminChangedEvent {
  std::string self_id;
  std::string group_id;
  std::string user_id;
  bool made_admin = false;  // "set"; false for "unset"
};

// Someone asks to join a group; answered with set_group_add_request and `flag`.
struct JoinRequestEvent {
  std::string self_id;
  std::string group_id;
  std::string user_id;  // "0" from some implementations
  std::string flag;     // opaque, given back unchanged
  std::string comment;  // GBK
};

struct LifecycleEvent {
  std::string self_id;
  std::string sub_type;  // "connect", "enable", "disable"
};

struct HeartbeatEvent {
  std::string self_id;
  std::int64_t interval_ms = 0;  // 0 when missing or not positive
  std::optional<bool> online;    // status.online when given
};

// The account itself went offline while the link stays up (signed in elsewhere, or the
// implementation lost its QQ session): notice_type "bot_offline", or a heartbeat whose
// status.online is false.
struct BotOfflineEvent {
  std::string self_id;
  std::string reason;  // GBK; the notice's "message" (or "tag"), "" when none
};

// The answer to an API call. `echo` is exactly as sent back (any JSON type, null when
// missing).
struct ApiResponse {
  nlohmann::json echo;
  bool ok = false;     // status == "ok" and retcode 0 (when given)
  std::string status;  // as sent, "" when missing
  std::int64_t retcode = 0;
  std::string message;  // GBK; "message" or, failing that, "msg"
  std::string wording;  // GBK
  nlohmann::json data;
};

struct Skipped {
  std::string reason;  // plain ASCII/English note for the log
};

using Frame =
    std::variant<Skipped, MessageEvent, ShakeEvent, MemberJoinedEvent, MemberLeftEvent,
                 AdminChangedEvent, JoinRequestEvent, LifecycleEvent, HeartbeatEvent, ApiResponse,
                 BotOfflineEvent>;

// Frames above this size are refused by the connection and skipped here.
inline constexpr std::size_t kMaxFrameBytes = 16u * 1024 * 1024;

Frame read_frame(std::string_view utf8);

// An id as decimal text: a JSON integer, or a string of decimal digits (an optional minus),
// within signed 64 bits. nullopt when missing or anything else.
std::optional<std::string> read_id(const nlohmann::json& object, std::string_view key);

// A UTF-8 string member as GBK ("" when missing or not a string).
std::string read_gbk(const nlohmann::json& object, std::string_view key);

// The frame's JSON value, with invalid UTF-8 replaced so that it still parses; discarded
// (is_discarded()) when the text is not JSON.
nlohmann::json parse_frame_json(std::string_view utf8);

}  // namespace novrel::onebot
