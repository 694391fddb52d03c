/*
 * Maps the simulator's world onto OneBot v11. event_locked turns an injected event description and
 * its element into an event object. answer takes one action frame, passes it by name to a handler
 * that fills a Reply, records the request, and builds the response. answer and record_refusal take
 * sim_.mutex_ themselves; the *_locked methods and the handlers run while it is held. Beside the
 * world, OneBotWorld keeps open join requests keyed by flag, admins per group, and counters for
 * flags and message ids, which reset_locked starts over.
 */
#include "onebot_world.h"

#include <algorithm>
#include <map>
#include <optional>

#include "onebot_message.h"
#include "simulator_internal.h"

namespace qqsim {
namespace {

using json = nlohmann::json;
using Reply = OneBotWorld::Reply;

// These are the retcodes in replies: kBadParams for missing or malformed params or frames,
// kNotFound for an unknown action, and kFailed for well-formed requests that the world refuses.
constexpr int kBadParams = 1400;
constexpr int kNotFound = 1404;
constexpr int kFailed = 100;

// A decimal id given in an event description (string or number).
std::string described_id(const json& description, const char* key) {
  // A missing or null key gives empty text, and a number gives its JSON text, so 10001 and "10001"
  // both give "10001".
  auto it = description.find(key);
  if (it == description.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The id `key` of an action's params as decimal text. The standard gives ids as numbers; a
// digit string is taken (as the implementations do) but noted. Empty when missing or malformed
// (then the reply fails when the id is `required`).
std::string id_param(const json& params, const char* key, Reply& reply, bool required = true) {
  // A missing id that is not required gives empty text without any note. A malformed id fails the
  // reply even when not required, so send_private_msg rejects a bad group_id but accepts a missing
  // one.
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) {
    if (required) {
      reply.violate(std::string("missing \"") + key + "\"");
      reply.fail(kBadParams, std::string("missing ") + key);
    }
    return {};
  }
  // Any unsigned value passes, and a signed one passes only when it is positive. Negative numbers,
  // floats, booleans and non-digit strings reach the failure below; for example -5 or "12a" fail
  // with "bad user_id".
  if (it->is_number_unsigned() || (it->is_number_integer() && it->get<long long>() > 0))
    return it->dump();
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    if (!text.empty() && text.size() <= 19 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
      reply.violate(std::string("\"") + key + "\" is a string, not a number");
      return text;
    }
  }
  reply.violate(std::string("\"") + key + "\" is not a QQ or group number: " + it->dump());
  reply.fail(kBadParams, std::string("bad ") + key);
  return {};
}

// A boolean param; the strings "true"/"false" are taken but noted.
bool bool_param(const json& params, const char* key, bool fallback, Reply& reply) {
  // A missing or null value gives the fallback without a note. A string is noted and counts as
  // true only when it is exactly "true"; any other type is noted and gives the fallback. The reply
  // is never failed here.
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  reply.violate(std::string("\"") + key + "\" is not a boolean: " + it->dump());
  if (it->is_string()) return it->get<std::string>() == "true";
  return fallback;
}

ojson number(const std::string& digits) {
  return ojson(num(digits));
}

// The segments of a described message: its "content" pieces or its "text".
ojson described_segments(const json& description) {
  // "content" wins when both keys are present; empty or missing text gives an empty segment array.
  if (description.contains("content")) return segments_from_pieces(description["content"]);
  ojson segments = ojson::array();
  const std::string text = description.value("text", std::string());
  if (!text.empty()) segments.push_back(ojson{{"type", "text"}, {"data", {{"text", text}}}});
  return segments;
}

// The message of a send action; none (and the reply failed) when it is missing or empty.
std::optional<ParsedMessage> message_param(const json& params, Reply& reply) {
  // The function also returns none when an earlier param check has already failed the reply, so
  // each send handler stops on this one result.
  if (!params.contains("message")) {
    reply.violate("missing \"message\"");
    reply.fail(kBadParams, "missing message");
  }
  if (reply.failed()) return std::nullopt;
  ParsedMessage parsed =
      parse_message(params["message"], bool_param(params, "auto_escape", false, reply));
  // Every parse problem is noted as a violation, but only an empty message fails the send, with
  // kFailed and not kBadParams; other problems still let the message be recorded.
  if (!parsed.problem.empty()) reply.violate(parsed.problem);
  if (parsed.problem == "message is empty") {
    reply.fail(kFailed, "消息体无法解析");
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

// self_id_ is taken once from the initial account's QQ, and reset_locked leaves it unchanged.
OneBotWorld::OneBotWorld(Simulator& sim)
    : sim_(sim), self_id_(sim.initial_.account.qq) {
  reset_locked();
}

void OneBotWorld::reset_locked() {
  open_requests_.clear();
  admins_.clear();
  // The flag counter starts at now_seconds() times 1000000, and each join request increments it
  // before use.
  next_flag_ = static_cast<std::uint64_t>(now_seconds()) * 1000000ull;
  next_message_id_ = 1204;
}

// Lists each open request under its flag, so a client can see which flags set_group_add_request
// will still accept.
void OneBotWorld::add_state_locked(json& onebot) {
  json requests = json::array();
  for (const auto& [flag, request] : open_requests_)
    requests.push_back({{"flag", flag}, {"group", request.group}, {"user_id", request.qq}});
  onebot["open_requests"] = requests;
}

// The first listed member of a group is its owner. Anyone else is admin when the pair is in
// admins_, and member otherwise, even outside the group; an empty or unknown group has no owner.
std::string OneBotWorld::role_locked(const std::string& group_number, const std::string& qq) {
  const Group* group = sim_.world_.group_by_number(group_number);
  if (group && !group->members.empty() && group->members.front().qq == qq) return "owner";
  return admins_.count({group_number, qq}) ? "admin" : "member";
}

// Only the ids, nickname and role come from the world; every other OneBot member field is a fixed
// placeholder.
ojson OneBotWorld::member_object_locked(const std::string& group_number, const std::string& qq,
                                        const std::string& nick) {
  ojson m;
  m["group_id"] = number(group_number);
  m["user_id"] = number(qq);
  m["nickname"] = nick;
  m["card"] = "";
  m["sex"] = "unknown";
  m["age"] = 0;
  m["area"] = "";
  m["join_time"] = 0;
  m["last_sent_time"] = 0;
  m["level"] = "1";
  m["role"] = role_locked(group_number, qq);
  m["unfriendly"] = false;
  m["title"] = "";
  m["title_expire_time"] = 0;
  m["card_changeable"] = false;
  return m;
}

// ---------------------------------------------------------------------------------------------
// Events

ojson OneBotWorld::lifecycle_connect() const {
  ojson e;
  e["time"] = now_seconds();
  e["self_id"] = number(self_id_);
  e["post_type"] = "meta_event";
  e["meta_event_type"] = "lifecycle";
  e["sub_type"] = "connect";
  return e;
}

ojson OneBotWorld::heartbeat(int interval_ms) const {
  ojson e;
  e["time"] = now_seconds();
  e["self_id"] = number(self_id_);
  e["post_type"] = "meta_event";
  e["meta_event_type"] = "heartbeat";
  e["status"] = ojson{{"online", true}, {"good", true}};
  e["interval"] = interval_ms;
  return e;
}

// The time and self_id fields are set first, then the rest depends on the description's type, and
// unmapped types return none. sys_g_msg conversions also change admins_ and open_requests_, so the
// same description injected twice changes that state twice.
std::optional<ojson> OneBotWorld::event_locked(const json& description, const ojson& element) {
  const std::string type = description.value("type", std::string());
  const ojson& value = element["value"];
  World& world = sim_.world_;
  ojson e;
  e["time"] = now_seconds();
  e["self_id"] = number(self_id_);
  // The message id is the element value's msg_id or 0. admin_qq maps admin_uin to a QQ through the
  // simulator, or gives 0 without one.
  auto message_id = [&] { return value.contains("msg_id") ? value["msg_id"] : ojson(0); };
  auto admin_qq = [&]() -> ojson {
    if (!value.contains("admin_uin")) return 0;
    return number(sim_.qq_of_uin_locked(value["admin_uin"].dump()));
  };

  // Private and temporary messages share this branch: sub_type is "group" for a sess_message, and
  // otherwise "friend" or "other" depending on whether the sender is a friend.
  if (type == "message" || type == "sess_message") {
    const Person from = sim_.resolve_qq_locked(described_id(description, "from_qq"));
    const ojson segments = described_segments(description);
    const std::string group = described_id(description, "group");
    // For a sess_message, "sender" (the default) puts the group in sender.group_id with
    // temp_source 0, "group_id" puts it at top level with temp_source 0, and "temp_source" puts it
    // in temp_source. Any other value places the group nowhere and sets no temp_source.
    const std::string group_in = description.value("onebot_group_in", std::string("sender"));
    e["post_type"] = "message";
    e["message_type"] = "private";
    if (type == "sess_message")
      e["sub_type"] = "group";
    else
      e["sub_type"] = world.friend_by_qq(from.qq) ? "friend" : "other";
    e["message_id"] = message_id();
    e["user_id"] = number(from.qq);
    e["message"] = segments;
    // raw_message is the CQ string of the same segments, so a face 14 appears as
    // "[CQ:face,id=14]".
    e["raw_message"] = to_cq_string(segments);
    e["font"] = 0;
    ojson sender;
    sender["user_id"] = number(from.qq);
    sender["nickname"] = from.nick;
    sender["sex"] = "unknown";
    sender["age"] = 0;
    if (type == "sess_message") {
      // Where the source group goes differs between implementations.
      if (group_in == "sender") sender["group_id"] = number(group);
      if (group_in == "group_id") e["group_id"] = number(group);
      if (group_in == "sender" || group_in == "group_id") e["temp_source"] = 0;
      if (group_in == "temp_source") e["temp_source"] = number(group);
    }
    e["sender"] = sender;
    e["target_id"] = number(self_id_);
    return e;
  }
  // A group unknown to the world still produces the event, with an empty group_name. The sender's
  // role comes from role_locked.
  if (type == "group_message") {
    const std::string group_number = described_id(description, "group");
    const Group* group = world.group_by_number(group_number);
    const Person from = sim_.resolve_qq_locked(described_id(description, "from_qq"));
    const ojson segments = described_segments(description);
    e["post_type"] = "message";
    e["message_type"] = "group";
    e["sub_type"] = "normal";
    e["message_id"] = message_id();
    e["message_seq"] = value.contains("seq") ? value["seq"] : ojson(0);
    e["group_id"] = number(group_number);
    e["group_name"] = group ? group->name : std::string();
    e["user_id"] = number(from.qq);
    e["anonymous"] = nullptr;
    e["message"] = segments;
    e["raw_message"] = to_cq_string(segments);
    e["font"] = 0;
    ojson sender;
    sender["user_id"] = number(from.qq);
    sender["nickname"] = from.nick;
    sender["card"] = "";
    sender["sex"] = "unknown";
    sender["age"] = 0;
    sender["area"] = "";
    sender["level"] = "";
    sender["role"] = role_locked(group_number, from.qq);
    sender["title"] = "";
    e["sender"] = sender;
    return e;
  }
  if (type == "shake_message") {
    const std::string from = described_id(description, "from_qq");
    const std::string group = described_id(description, "group");
    e["post_type"] = "notice";
    e["notice_type"] = "notify";
    e["sub_type"] = "poke";
    // group_id is set only for a group of the account; otherwise the poke carries no group.
    if (!group.empty() && world.group_by_number(group)) e["group_id"] = number(group);
    e["user_id"] = number(from);
    e["sender_id"] = number(from);
    e["target_id"] = number(self_id_);
    return e;
  }
  if (type == "kick_message") {
    // The account signed in elsewhere, as NapCat tells it: the link stays, the bot is offline.
    e["post_type"] = "notice";
    e["notice_type"] = "bot_offline";
    e["user_id"] = number(self_id_);
    e["tag"] = "被下线";
    e["message"] = "当前账号已在其他设备登录";
    return e;
  }
  // Any type other than sys_g_msg, and any sys_g_msg below that matches no branch, yields no
  // event.
  if (type != "sys_g_msg") return std::nullopt;

  const std::string group = described_id(description, "group");
  const std::string member = described_id(description, "member_qq");
  const int msg_type = description.value("msg_type", 0);
  const int op_type = description.value("op_type", 0);
  // msg_type 33 becomes group_increase, with sub_type "invite" for op_type 3 and "approve" for
  // every other op_type.
  if (msg_type == 33) {
    e["post_type"] = "notice";
    e["notice_type"] = "group_increase";
    e["sub_type"] = op_type == 3 ? "invite" : "approve";
    e["group_id"] = number(group);
    e["operator_id"] = admin_qq();
    e["user_id"] = number(member);
    return e;
  }
  if (msg_type == 34) {
    // A departing member loses admin status before the event is built, so a later rejoin starts as
    // member.
    admins_.erase({group, member});
    e["post_type"] = "notice";
    e["notice_type"] = "group_decrease";
    if (member == self_id_)
      e["sub_type"] = "kick_me";
    else
      e["sub_type"] = op_type == 3 ? "kick" : "leave";
    e["group_id"] = number(group);
    // For op_type 3 the operator is the admin; otherwise it is the member who left.
    e["operator_id"] = op_type == 3 ? admin_qq() : number(member);
    e["user_id"] = number(member);
    return e;
  }
  if (msg_type == 35) {
    // Example: group "123" with the counter at 5000000 gives flag "123|5000001". The request stays
    // open until set_group_add_request answers it or a reset clears it.
    const std::string flag = group + "|" + std::to_string(++next_flag_);
    open_requests_[flag] = {group, member, "add"};
    e["post_type"] = "request";
    e["request_type"] = "group";
    e["sub_type"] = "add";
    e["group_id"] = number(group);
    e["user_id"] = number(member);
    e["comment"] = description.value("msg", std::string());
    e["flag"] = flag;
    return e;
  }
  // op_type 1 adds the admin and 0 removes it; any other op_type of msg_type 44 falls through to
  // no event.
  if (msg_type == 44 && (op_type == 0 || op_type == 1)) {
    if (op_type == 1)
      admins_.insert({group, member});
    else
      admins_.erase({group, member});
    e["post_type"] = "notice";
    e["notice_type"] = "group_admin";
    e["sub_type"] = op_type == 1 ? "set" : "unset";
    e["group_id"] = number(group);
    e["user_id"] = number(member);
    return e;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Actions

ojson OneBotWorld::answer(const std::string& frame, const std::string& path) {
  // Handlers are member-function pointers in a static table keyed by action name. Every frame,
  // valid or not, leaves one entry in the simulator's record.
  static const std::map<std::string, Action> actions = {
      {"get_login_info", &OneBotWorld::get_login_info},
      {"get_friend_list", &OneBotWorld::get_friend_list},
      {"get_group_list", &OneBotWorld::get_group_list},
      {"get_group_member_list", &OneBotWorld::get_group_member_list},
      {"get_group_member_info", &OneBotWorld::get_group_member_info},
      {"get_stranger_info", &OneBotWorld::get_stranger_info},
      {"get_status", &OneBotWorld::get_status},
      {"get_version_info", &OneBotWorld::get_version_info},
      {"send_private_msg", &OneBotWorld::send_private_msg},
      {"send_group_msg", &OneBotWorld::send_group_msg},
      {"set_group_add_request", &OneBotWorld::set_group_add_request},
      {"set_group_kick", &OneBotWorld::set_group_kick},
  };
  // Parsing with exceptions off turns invalid JSON into a discarded value instead of throwing.
  const json request = json::parse(frame, nullptr, false);
  json entry;
  entry["network"] = "onebot";
  entry["method"] = "WS";
  entry["path"] = path;
  entry["query"] = "";
  entry["body"] = frame;
  entry["action"] = nullptr;
  entry["params"] = nullptr;
  entry["echo"] = nullptr;
  Reply reply;
  bool has_echo = false;
  // The lock is held from here until return, so every handler and record_entry_locked run under
  // it.
  std::lock_guard lock(sim_.mutex_);
  if (request.is_discarded() || !request.is_object()) {
    reply.violate("frame is not a JSON object");
    reply.fail(kBadParams, "request is not a JSON object");
  } else {
    if (request.contains("echo")) {
      has_echo = true;
      entry["echo"] = request["echo"];
    }
    const auto action = request.find("action");
    // Missing or null params count as an empty object, so {"action":"get_status"} alone is
    // answered normally.
    const json params = request.contains("params") && !request["params"].is_null()
                            ? request["params"]
                            : json::object();
    if (action == request.end() || !action->is_string()) {
      reply.violate("frame has no string \"action\"");
      reply.fail(kBadParams, "no action");
    } else if (!params.is_object()) {
      entry["action"] = *action;
      reply.violate("\"params\" is not an object");
      reply.fail(kBadParams, "params is not an object");
    } else {
      entry["action"] = *action;
      entry["params"] = params;
      const auto handler = actions.find(action->get<std::string>());
      if (handler == actions.end()) {
        reply.violate("unknown action \"" + action->get<std::string>() + "\"");
        reply.fail(kNotFound, "API不存在");
      } else {
        (this->*(handler->second))(params, reply);
      }
    }
  }
  entry["violation"] = reply.violation.empty() ? json(nullptr) : json(reply.violation);
  sim_.record_entry_locked(std::move(entry));

  ojson answer;
  // A failed reply carries null data, and message and wording carry the same text.
  answer["status"] = reply.failed() ? "failed" : "ok";
  answer["retcode"] = reply.retcode;
  answer["data"] = reply.failed() ? ojson(nullptr) : reply.data;
  answer["message"] = reply.message;
  answer["wording"] = reply.message;
  // echo is sent back as given. A frame that is not an object gets echo null, while a valid frame
  // without echo gets no echo key at all.
  if (has_echo)
    answer["echo"] = ojson::parse(request["echo"].dump());
  else if (request.is_discarded() || !request.is_object())
    answer["echo"] = nullptr;
  return answer;
}

// Logs a refused GET with its status and reason as a violation, and takes sim_.mutex_ itself.
void OneBotWorld::record_refusal(const std::string& path, const std::string& query, int status,
                                 const std::string& reason) {
  json entry;
  entry["network"] = "onebot";
  entry["method"] = "GET";
  entry["path"] = path;
  entry["query"] = query;
  entry["body"] = "";
  entry["status"] = status;
  entry["violation"] = reason;
  std::lock_guard lock(sim_.mutex_);
  sim_.record_entry_locked(std::move(entry));
}

void OneBotWorld::get_login_info(const json&, Reply& reply) {
  reply.data = ojson{{"user_id", num(self_id_)}, {"nickname", sim_.world_.account.nick}};
}

void OneBotWorld::get_friend_list(const json&, Reply& reply) {
  reply.data = ojson::array();
  for (const auto& f : sim_.world_.friends) {
    ojson entry;
    entry["user_id"] = number(f.qq);
    entry["nickname"] = f.nick;
    entry["remark"] = "";
    reply.data.push_back(std::move(entry));
  }
}

void OneBotWorld::get_group_list(const json&, Reply& reply) {
  reply.data = ojson::array();
  for (const auto& g : sim_.world_.groups) {
    ojson entry;
    entry["group_id"] = number(g.number);
    entry["group_name"] = g.name;
    entry["member_count"] = g.members.size();
    // max_member_count is a fixed 500 whatever the group's size.
    entry["max_member_count"] = 500;
    reply.data.push_back(std::move(entry));
  }
}

void OneBotWorld::get_group_member_list(const json& params, Reply& reply) {
  const std::string number_text = id_param(params, "group_id", reply);
  if (reply.failed()) return;
  const Group* group = sim_.world_.group_by_number(number_text);
  if (!group) {
    reply.violate("group " + number_text + " is not a group of the account");
    return reply.fail(kFailed, "群聊不存在");
  }
  reply.data = ojson::array();
  for (const auto& m : group->members)
    reply.data.push_back(member_object_locked(group->number, m.qq, m.nick));
}

// Both ids are read before the failure check, so each bad id gets its own violate call.
void OneBotWorld::get_group_member_info(const json& params, Reply& reply) {
  const std::string number_text = id_param(params, "group_id", reply);
  const std::string qq = id_param(params, "user_id", reply);
  if (reply.failed()) return;
  const Group* group = sim_.world_.group_by_number(number_text);
  if (!group) {
    reply.violate("group " + number_text + " is not a group of the account");
    return reply.fail(kFailed, "群聊不存在");
  }
  for (const auto& m : group->members)
    if (m.qq == qq) {
      reply.data = member_object_locked(group->number, m.qq, m.nick);
      return;
    }
  // An unknown member only fails the reply; no violation is noted.
  reply.fail(kFailed, "群员不存在");
}

// The nickname comes from the first match among the account itself, a person of the world, and the
// simulator's strangers (the last matching stranger wins). Otherwise it is built from
// stable_number of "nick:" plus the QQ.
void OneBotWorld::get_stranger_info(const json& params, Reply& reply) {
  const std::string qq = id_param(params, "user_id", reply);
  if (reply.failed()) return;
  std::string nick;
  if (qq == self_id_) {
    nick = sim_.world_.account.nick;
  } else if (const Person* p = sim_.world_.person_by_qq(qq)) {
    nick = p->nick;
  } else {
    for (const auto& [uin, person] : sim_.strangers_)
      if (person.qq == qq) nick = person.nick;
    if (nick.empty()) nick = "路人" + std::to_string(stable_number("nick:" + qq, 1000, 9000));
  }
  ojson data;
  data["user_id"] = number(qq);
  data["nickname"] = nick;
  data["sex"] = "unknown";
  data["age"] = 0;
  reply.data = std::move(data);
}

void OneBotWorld::get_status(const json&, Reply& reply) {
  reply.data = ojson{{"online", true}, {"good", true}};
}

void OneBotWorld::get_version_info(const json&, Reply& reply) {
  ojson data;
  data["app_name"] = "qqsim";
  data["app_version"] = "1.0.0";
  data["protocol_version"] = "v11";
  reply.data = std::move(data);
}

// Without group_id the target must be a friend. With one, it is a temporary session: the group
// must exist and contain user_id. On success record_send_locked stores the send and answers with a
// new message id.
void OneBotWorld::send_private_msg(const json& params, Reply& reply) {
  const std::string qq = id_param(params, "user_id", reply);
  const std::string group_number = id_param(params, "group_id", reply, false);
  const std::optional<ParsedMessage> parsed = message_param(params, reply);
  if (!parsed) return;
  World& world = sim_.world_;
  if (group_number.empty()) {
    if (!world.friend_by_qq(qq)) {
      reply.violate("user_id " + qq + " is not a friend (a temporary session needs group_id)");
      return reply.fail(kFailed, "对方不是好友");
    }
  } else {
    const Group* group = world.group_by_number(group_number);
    if (!group) {
      reply.violate("group_id " + group_number + " is not a group of the account");
      return reply.fail(kFailed, "群聊不存在");
    }
    const bool member = std::any_of(group->members.begin(), group->members.end(),
                                    [&](const Person& p) { return p.qq == qq; });
    if (!member) {
      reply.violate("user_id " + qq + " is not a member of group " + group_number);
      return reply.fail(kFailed, "临时会话对象不在群内");
    }
  }
  record_send_locked("send_private_msg", params, qq, group_number, parsed->segments, reply);
}

// A missing group_id fails the reply, which makes message_param return none. The group's existence
// is checked only after the message, so an empty message to an unknown group fails as empty.
void OneBotWorld::send_group_msg(const json& params, Reply& reply) {
  const std::string group_number = id_param(params, "group_id", reply);
  const std::optional<ParsedMessage> parsed = message_param(params, reply);
  if (!parsed) return;
  if (!sim_.world_.group_by_number(group_number)) {
    reply.violate("group_id " + group_number + " is not a group of the account");
    return reply.fail(kFailed, "群聊不存在");
  }
  record_send_locked("send_group_msg", params, group_number, group_number, parsed->segments, reply);
}

void OneBotWorld::record_send_locked(const std::string& action, const json& params,
                                     const std::string& to, const std::string& group,
                                     const ojson& segments, Reply& reply) {
  // Ids count up from the value reset_locked sets and are handed out once each, successful sends
  // only.
  const std::int32_t id = next_message_id_++;
  json record;
  record["network"] = "onebot";
  record["action"] = action;
  record["params"] = params;
  record["message"] = params["message"];
  record["text"] = plain_text(segments);
  record["segments"] = json::parse(segments.dump());
  // to is the QQ for private sends and the group number for group sends; group is null for a
  // private send without group_id.
  record["to"] = to;
  record["group"] = group.empty() ? json(nullptr) : json(group);
  record["message_id"] = id;
  sim_.sent_.push_back(std::move(record));
  reply.data = ojson{{"message_id", id}};
}

// The flag must belong to an open request. sub_type, or type as a fallback, is only noted when
// missing, but it must equal the request's sub_type when given.
void OneBotWorld::set_group_add_request(const json& params, Reply& reply) {
  const auto flag_it = params.find("flag");
  if (flag_it == params.end() || !flag_it->is_string()) {
    reply.violate("\"flag\" is missing or not a string");
    return reply.fail(kBadParams, "missing flag");
  }
  const std::string flag = flag_it->get<std::string>();
  const bool approve = bool_param(params, "approve", true, reply);
  const std::string reason =
      params.contains("reason") && params["reason"].is_string() ? params["reason"].get<std::string>()
                                                                : std::string();
  auto request = open_requests_.find(flag);
  if (request == open_requests_.end()) {
    reply.violate("flag \"" + flag + "\" was not given by an open join request");
    return reply.fail(kFailed, "FLAG_NOT_FOUND");
  }
  std::string sub_type;
  if (params.contains("sub_type") && params["sub_type"].is_string())
    sub_type = params["sub_type"];
  else if (params.contains("type") && params["type"].is_string())
    sub_type = params["type"];
  if (sub_type.empty()) {
    reply.violate("set_group_add_request without \"sub_type\"");
  } else if (sub_type != request->second.sub_type) {
    reply.violate("sub_type \"" + sub_type + "\" differs from the request's \"" +
                  request->second.sub_type + "\"");
    // A mismatch fails before the erase below, so the request stays open for a corrected answer.
    return reply.fail(kFailed, "sub_type mismatch");
  }
  const JoinRequest answered = request->second;
  // The request is removed before approval is applied, so each flag can be answered only once.
  open_requests_.erase(request);
  Group* group = sim_.world_.group_by_number(answered.group);
  // An approval for a group that no longer exists is still logged, but nobody is added; a
  // requester who is already a member is not added twice.
  if (approve && group) {
    const Person person = sim_.resolve_qq_locked(answered.qq);
    const bool present = std::any_of(group->members.begin(), group->members.end(),
                                     [&](const Person& p) { return p.qq == person.qq; });
    if (!present) group->members.push_back(person);
  }
  json record;
  record["network"] = "onebot";
  record["flag"] = flag;
  record["group"] = answered.group;
  record["req_qq"] = answered.qq;
  record["accept"] = approve;
  record["reason"] = reason;
  sim_.join_answers_.push_back(std::move(record));
}

// Every kick attempt on an existing group is recorded in kicks_, whether or not a member was
// removed. Removal also drops admin status, and kicking a non-member fails only after it is
// recorded.
void OneBotWorld::set_group_kick(const json& params, Reply& reply) {
  const std::string group_number = id_param(params, "group_id", reply);
  const std::string qq = id_param(params, "user_id", reply);
  const bool reject = bool_param(params, "reject_add_request", false, reply);
  if (reply.failed()) return;
  Group* group = sim_.world_.group_by_number(group_number);
  if (!group) {
    reply.violate("group_id " + group_number + " is not a group of the account");
    return reply.fail(kFailed, "群聊不存在");
  }
  auto& members = group->members;
  auto it = std::find_if(members.begin(), members.end(), [&](const Person& p) { return p.qq == qq; });
  const bool removed = it != members.end();
  if (removed) {
    members.erase(it);
    admins_.erase({group_number, qq});
  }
  sim_.kicks_.push_back({{"network", "onebot"},
                         {"group", group_number},
                         {"qq", qq},
                         {"removed", removed},
                         {"reject_add_request", reject}});
  if (!removed) reply.fail(kFailed, "群员不存在");
}

}  // namespace qqsim
