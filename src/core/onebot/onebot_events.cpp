/*
 * Turns one frame of JSON text into the Frame variant. read_frame parses the text, retrying once
 * without malformed UTF-8. An object with no post_type but with status, retcode or echo goes to
 * read_response; the rest is dispatched by post_type to the message, notice, request and meta
 * readers. All readers share the member, read_id, read_string and read_gbk helpers, so ids come
 * out as normalized decimal text whether sent as numbers or strings, and names and texts come out
 * as GBK. A frame that a reader cannot use becomes a Skipped holding a short reason for the log.
 */
#include "core/onebot/onebot_events.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/text/charset.h"

namespace novrel::onebot {
namespace {

using nlohmann::json;

// Times above this are taken for milliseconds (it is the year 5138 in seconds).
constexpr std::int64_t kLargestSecondsTime = 100'000'000'000;

// Returns a pointer into `object`, so the result is valid only while that JSON value lives; a
// non-object or missing key gives nullptr, which lets callers chain lookups without type checks.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A present but non-string value (a number, null) reads as "", the same as a missing key.
std::string read_string(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Goes through read_id, so the text is already checked as a signed 64-bit decimal and from_chars
// cannot fail here; "interval": "5000" and 5000 both give 5000.
std::optional<std::int64_t> read_integer(const json& object, std::string_view key) {
  const std::optional<std::string> text = read_id(object, key);
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text->data(), text->data() + text->size(), value);
  return value;
}

// Example: 1700000000000 is above the limit, so it is taken as milliseconds and becomes
// 1700000000; a missing, unreadable or negative time gives 0.
std::int64_t read_time(const json& object) {
  std::int64_t time = read_integer(object, "time").value_or(0);
  if (time > kLargestSecondsTime) time /= 1000;
  return time < 0 ? 0 : time;
}

Skipped skipped(std::string reason) {
  return Skipped{std::move(reason)};
}

// NapCat's stand-in group number when it could not find a session's group.
constexpr std::string_view kUnknownSessionGroup = "284840486";
// A temp_source this large is a group number (LLOneBot), not a source kind (0 = group).
constexpr std::int64_t kSmallestGroupNumber = 10000;

// The group a temporary session runs through, wherever the implementation put it.
std::string session_group(const json& frame) {
  // The group_id is passed over when it is the placeholder value or "0", and the search goes on to
  // the sender's group_id and then to temp_source.
  if (std::optional<std::string> id = read_id(frame, "group_id")) {
    if (*id != kUnknownSessionGroup && *id != "0") return *id;
  }
  if (const json* sender = member(frame, "sender")) {
    if (std::optional<std::string> id = read_id(*sender, "group_id"); id && *id != "0") return *id;
  }
  // A temp_source below the limit (such as 0) is a source kind, not a group, and gives no group;
  // if nothing matches, "" is returned.
  if (std::optional<std::int64_t> source = read_integer(frame, "temp_source")) {
    if (*source >= kSmallestGroupNumber) return std::to_string(*source);
  }
  return {};
}

// A temp_source of any value marks a session even when no group can be found from it.
bool has_session_source(const json& frame) {
  return member(frame, "temp_source") != nullptr || !session_group(frame).empty();
}

Frame read_message(const json& frame) {
  const std::string message_type = read_string(frame, "message_type");
  if (message_type != "private" && message_type != "group") {
    return skipped("message of unknown message_type");
  }
  MessageEvent event;
  event.self_id = read_id(frame, "self_id").value_or("");
  const std::optional<std::string> user = read_id(frame, "user_id");
  // A missing or non-decimal user_id skips the whole message, while a missing self_id only turns
  // off the own-message check.
  if (!user) return skipped("message without a user_id");
  event.user_id = *user;
  if (!event.self_id.empty() && event.user_id == event.self_id) {
    return skipped("the robot's own message");
  }
  const json* message = member(frame, "message");
  std::optional<Segments> segments = message ? parse_message(*message) : std::nullopt;
  if (!segments) return skipped("message is neither a string nor an array");
  event.segments = std::move(*segments);

  if (message_type == "group") {
    const std::optional<std::string> group = read_id(frame, "group_id");
    if (!group) return skipped("group message without a group_id");
    event.kind = MessageKind::Group;
    event.group_id = *group;
  } else {
    const std::string sub_type = read_string(frame, "sub_type");
    // An explicit sub_type decides: "group" is a session and "friend" is a friend. Any other
    // sub_type (or none) is a session only when the frame carries a temp_source or a usable group.
    const bool session = sub_type == "group" || (sub_type != "friend" && has_session_source(frame));
    event.kind = session ? MessageKind::Session : MessageKind::Friend;
    if (session) event.group_id = session_group(frame);
  }
  // A message_id that is not a decimal id (e.g. "abc") is kept as the raw string; a non-string,
  // non-integer id gives "".
  event.message_id = read_id(frame, "message_id").value_or(read_string(frame, "message_id"));
  if (const json* sender = member(frame, "sender")) {
    event.nickname = read_gbk(*sender, "nickname");
    event.card = read_gbk(*sender, "card");
  }
  event.time = read_time(frame);
  event.text = make_message_text(event.segments, event.kind);
  return event;
}

Frame read_poke(const json& frame, const std::string& self_id) {
  const std::optional<std::string> user = read_id(frame, "user_id");
  if (!user) return skipped("poke without a user_id");
  if (*user == self_id) return skipped("the robot's own poke");
  const std::string group = read_id(frame, "group_id").value_or("");
  const std::string target = read_id(frame, "target_id").value_or("0");
  // A private poke can only be aimed at the robot, whatever target it names.
  const bool at_robot = target == self_id || (group.empty() && target == "0");
  if (!at_robot) return skipped("a poke aimed at someone else");
  return ShakeEvent{self_id, *user, group};
}

Frame read_notice(const json& frame) {
  const std::string notice_type = read_string(frame, "notice_type");
  const std::string sub_type = read_string(frame, "sub_type");
  const std::string self_id = read_id(frame, "self_id").value_or("");
  // Both spellings are accepted: notice_type "notify" with sub_type "poke", or notice_type "poke"
  // on its own.
  if ((notice_type == "notify" && sub_type == "poke") || notice_type == "poke") {
    return read_poke(frame, self_id);
  }
  if (notice_type == "bot_offline") {
    std::string reason = read_gbk(frame, "message");
    // "message" is preferred; "tag" is used only when "message" is missing or empty.
    if (reason.empty()) reason = read_gbk(frame, "tag");
    return BotOfflineEvent{self_id, std::move(reason)};
  }
  if (notice_type != "group_increase" && notice_type != "group_decrease" &&
      notice_type != "group_admin") {
    return skipped("notice not used: " + notice_type);
  }
  const std::optional<std::string> group = read_id(frame, "group_id");
  const std::optional<std::string> user = read_id(frame, "user_id");
  // The three group notices need both ids; operator_id defaults to "0" when missing.
  if (!group || !user) return skipped(notice_type + " without group_id or user_id");
  const std::string operator_id = read_id(frame, "operator_id").value_or("0");
  if (notice_type == "group_increase") {
    return MemberJoinedEvent{self_id, *group, *user, operator_id, sub_type == "invite"};
  }
  if (notice_type == "group_decrease") {
    LeaveKind how;
    if (sub_type == "leave") {
      how = LeaveKind::Leave;
    } else if (sub_type == "kick") {
      // A "kick" whose user_id is the robot's own id becomes KickMe, the same as the explicit
      // "kick_me" sub_type.
      how = *user == self_id ? LeaveKind::KickMe : LeaveKind::Kick;
    } else if (sub_type == "kick_me") {
      how = LeaveKind::KickMe;
    } else {
      return skipped("group_decrease of unknown sub_type");
    }
    return MemberLeftEvent{self_id, *group, *user, operator_id, how};
  }
  if (sub_type != "set" && sub_type != "unset") return skipped("group_admin of unknown sub_type");
  return AdminChangedEvent{self_id, *group, *user, sub_type == "set"};
}

Frame read_request(const json& frame) {
  const std::string request_type = read_string(frame, "request_type");
  const std::string sub_type = read_string(frame, "sub_type");
  // Only group join requests (group/add) are used; friend requests and group invites are skipped.
  if (request_type != "group" || sub_type != "add") {
    return skipped("request not used: " + request_type + "/" + sub_type);
  }
  JoinRequestEvent event;
  event.self_id = read_id(frame, "self_id").value_or("");
  const std::optional<std::string> group = read_id(frame, "group_id");
  if (!group) return skipped("join request without a group_id");
  event.group_id = *group;
  event.user_id = read_id(frame, "user_id").value_or("0");
  const json* flag = member(frame, "flag");
  if (!flag || !(flag->is_string() || flag->is_number()))
    return skipped("join request without a flag");
  // A numeric flag is kept as its JSON text (123 gives "123") so that it can be given back.
  event.flag = flag->is_string() ? flag->get<std::string>() : flag->dump();
  event.comment = read_gbk(frame, "comment");
  return event;
}

Frame read_meta(const json& frame) {
  const std::string meta_type = read_string(frame, "meta_event_type");
  const std::string self_id = read_id(frame, "self_id").value_or("");
  if (meta_type == "lifecycle") return LifecycleEvent{self_id, read_string(frame, "sub_type")};
  if (meta_type != "heartbeat") return skipped("meta event not used: " + meta_type);
  HeartbeatEvent event;
  event.self_id = self_id;
  // A negative interval is clamped to 0, which the header documents as "missing or not positive".
  event.interval_ms = std::max<std::int64_t>(0, read_integer(frame, "interval").value_or(0));
  if (const json* status = member(frame, "status")) {
    if (const json* online = member(*status, "online"); online && online->is_boolean()) {
      event.online = online->get<bool>();
    }
  }
  return event;
}

ApiResponse read_response(const json& frame) {
  ApiResponse response;
  if (const json* echo = member(frame, "echo")) response.echo = *echo;
  response.status = read_string(frame, "status");
  // A missing retcode counts as 0, so status "ok" alone makes the response ok; any non-zero
  // retcode makes it fail.
  response.retcode = read_integer(frame, "retcode").value_or(0);
  response.ok = response.status == "ok" && response.retcode == 0;
  response.message = read_gbk(frame, "message");
  // "msg" is read only when "message" is missing or empty.
  if (response.message.empty()) response.message = read_gbk(frame, "msg");
  response.wording = read_gbk(frame, "wording");
  if (const json* data = member(frame, "data")) response.data = *data;
  return response;
}

}  // namespace

std::optional<std::string> read_id(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  // JSON integers above the signed 64-bit range are refused rather than wrapped. Floats, booleans
  // and null fall through to the string check and give nullopt.
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return std::to_string(value->get<std::int64_t>());
  }
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // The round trip through from_chars normalizes the text, so "007" gives "7". Text with spaces,
  // trailing letters ("12a"), an empty string or a leading '+' gives nullopt.
  if (text.empty() || error != std::errc() || stop != end || text[0] == '+') return std::nullopt;
  return std::to_string(number);
}

std::string read_gbk(const json& object, std::string_view key) {
  const std::string text = read_string(object, key);
  // The empty case skips the charset conversion.
  return text.empty() ? text : utf8_to_gbk(text);
}

json parse_frame_json(std::string_view utf8) {
  json value = json::parse(utf8, nullptr, false);
  if (!value.is_discarded()) return value;
  // Malformed UTF-8 makes the parser give up; drop the malformed bytes and try once more.
  const std::string repaired = convert_charset(utf8, "UTF-8", "UTF-8");
  // An unchanged size means no bytes were dropped, so a second parse would fail the same way; the
  // discarded value from the first parse is returned.
  if (repaired.size() == utf8.size()) return value;
  return json::parse(repaired, nullptr, false);
}

Frame read_frame(std::string_view utf8) {
  // This size check runs before any parsing, so an oversized frame costs no JSON work.
  if (utf8.size() > kMaxFrameBytes) return skipped("frame over 16 MB");
  const json frame = parse_frame_json(utf8);
  if (frame.is_discarded()) return skipped("not JSON");
  if (!frame.is_object()) return skipped("not a JSON object");
  const json* post_type = member(frame, "post_type");
  if (!post_type) {
    // Any one of these keys is enough to treat a frame without post_type as an API response.
    if (member(frame, "status") || member(frame, "retcode") || member(frame, "echo")) {
      return read_response(frame);
    }
    return skipped("neither an event nor an API response");
  }
  if (!post_type->is_string()) return skipped("post_type is not a string");
  const std::string& type = post_type->get_ref<const std::string&>();
  if (type == "message") return read_message(frame);
  // message_sent frames report what the robot itself sent and are skipped, just like a message
  // whose user_id equals self_id.
  if (type == "message_sent") return skipped("the robot's own message");
  if (type == "notice") return read_notice(frame);
  if (type == "request") return read_request(frame);
  if (type == "meta_event") return read_meta(frame);
  return skipped("unknown post_type");
}

}  // namespace novrel::onebot
