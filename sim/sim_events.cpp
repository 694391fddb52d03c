// Poll events built from the control API's or the chatter's descriptions.
#include "simulator_internal.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace qqsim {
namespace {

// Written as reply_ip by head on every event that calls it; input_notify then overwrites it.
constexpr std::uint64_t kReplyIp = 176882138;

// Every content array built by build_event_locked starts with this element.
ojson font_element() {
  ojson style = ojson::array({0, 0, 0});
  ojson font;
  font["size"] = 10;
  font["color"] = "000000";
  font["style"] = style;
  font["name"] = "宋体";
  return ojson::array({"font", font});
}

// Returns empty when the key is absent or null. A JSON number is read through dump(), so 123 gives
// "123", while -5, 1.5 and the string "" all throw.
std::string id_of(const nlohmann::json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || it->is_null()) return {};
  std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument(std::string("\"") + key + "\" must be a decimal number");
  return text;
}

std::string required_id(const nlohmann::json& event, const char* key) {
  std::string text = id_of(event, key);
  // Adds the rule that the key must be present, since id_of lets absence pass as empty.
  if (text.empty()) throw std::invalid_argument(std::string("missing \"") + key + "\"");
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Events

Person Simulator::resolve_qq_locked(const std::string& qq) {
  // Lookup order is world people, then earlier strangers. Otherwise a stranger is made whose uin
  // comes from stable_number of "uin:" plus the qq, and it is stored under that uin so later
  // lookups by qq or uin find it.
  if (const Person* p = world_.person_by_qq(qq)) return *p;
  for (const auto& [uin, person] : strangers_)
    if (person.qq == qq) return person;
  Person made;
  made.qq = qq;
  made.uin = std::to_string(stable_number("uin:" + qq, 1000000000ull, 3000000000ull));
  made.nick = "新人" + qq;
  strangers_[made.uin] = made;
  return made;
}

ojson Simulator::build_event_locked(const nlohmann::json& event) {
  // The result is one {poll_type, value} element. A throw can still leave next_msg_id_ advanced or
  // a new stranger stored, because those steps run before some checks.
  if (!event.is_object()) throw std::invalid_argument("an event must be a JSON object");
  std::string type = event.value("type", "");
  ojson value;
  auto head = [&](const std::string& from_uin, int msg_type) {
    // msg_id takes the old counter value, and msg_id2 is derived from the incremented one: msg_id
    // 5 gives msg_id2 from "6".
    value["msg_id"] = next_msg_id_++;
    value["from_uin"] = num(from_uin);
    value["to_uin"] = num(world_.account.uin);
    value["msg_id2"] = stable_number(std::to_string(next_msg_id_), 100000, 900000);
    value["msg_type"] = msg_type;
    value["reply_ip"] = kReplyIp;
  };
  auto content = [&]() {
    ojson array = ojson::array({font_element()});
    // content takes precedence over text. Each piece is copied into ojson by dump and parse, after
    // the font element.
    if (event.contains("content")) {
      if (!event["content"].is_array()) throw std::invalid_argument("\"content\" must be an array");
      for (const auto& piece : event["content"]) array.push_back(ojson::parse(piece.dump()));
    } else if (event.contains("text") && event["text"].is_string()) {
      array.push_back(event["text"].get<std::string>());
    } else {
      throw std::invalid_argument("a message needs \"text\" or \"content\"");
    }
    return array;
  };
  auto group_of = [&]() -> Group& {
    std::string number = required_id(event, "group");
    Group* group = world_.group_by_number(number);
    if (!group) throw std::invalid_argument("no group with number " + number);
    return *group;
  };
  if (type == "message") {
    Person from = resolve_qq_locked(required_id(event, "from_qq"));
    head(from.uin, 9);
    value["time"] = now_seconds();
    value["content"] = content();
  } else if (type == "group_message") {
    Group& group = group_of();
    Person from = resolve_qq_locked(required_id(event, "from_qq"));
    head(group.gid, 43);
    value["group_code"] = num(group.code);
    value["send_uin"] = num(from.uin);
    // Uses the counter already incremented by head, plus 150000.
    value["seq"] = next_msg_id_ + 150000;
    value["time"] = now_seconds();
    value["info_seq"] = num(group.number);
    value["content"] = content();
  } else if (type == "sess_message") {
    Group& group = group_of();
    Person from = resolve_qq_locked(required_id(event, "from_qq"));
    head(from.uin, 140);
    value["time"] = now_seconds();
    value["id"] = num(group.gid);
    value["ruin"] = num(from.qq);
    value["service_type"] = 0;
    ojson flags;
    for (const char* key : {"text", "pic", "file", "audio", "video"}) flags[key] = 1;
    value["flags"] = flags;
    value["content"] = content();
  } else if (type == "shake_message") {
    Person from = resolve_qq_locked(required_id(event, "from_qq"));
    // A shake carries only the head fields, with no time or content.
    head(from.uin, 9);
  } else if (type == "input_notify") {
    Person from = resolve_qq_locked(required_id(event, "from_qq"));
    head(from.uin, 121);
    value["reply_ip"] = 4294967295u;
  } else if (type == "buddies_status_change") {
    // Calls no head, so no msg_id is consumed; the status string isn't checked.
    Person from = resolve_qq_locked(required_id(event, "from_qq"));
    value["uin"] = num(from.uin);
    value["status"] = event.value("status", std::string("online"));
    value["client_type"] = 21;
  } else if (type == "kick_message") {
    // Needs no ids; only reason can be overridden.
    value["way"] = "do_poll";
    value["show_reason"] = 1;
    value["reason"] = event.value(
        "reason",
        std::string(
            "您的帐号在另一地点登录，您已被迫下线。如有疑问，请登录 safe.qq.com 了解更多。"));
  } else if (type == "sys_g_msg") {
    Group& group = group_of();
    int msg_type = event.value("msg_type", 0);
    int op_type = event.value("op_type", 0);
    // member_qq is required and resolved before msg_type is checked, so an unknown msg_type can
    // still have created a stranger and consumed an id.
    std::string member_qq = required_id(event, "member_qq");
    Person member = resolve_qq_locked(member_qq);
    std::string marker = event.value("t_member", std::string());
    head(group.gid, msg_type);
    auto common = [&](const char* kind) {
      value["type"] = kind;
      value["gcode"] = num(group.code);
      value["t_gcode"] = num(group.number);
    };
    auto admin = [&]() {
      // The group's first member is reported as admin, or the account itself when the group has no
      // members.
      std::string admin_uin =
          group.members.empty() ? world_.account.uin : group.members.front().uin;
      value["admin_uin"] = num(admin_uin);
      value["admin_nick"] =
          group.members.empty() ? std::string("创建者") : group.members.front().nick;
    };
    if (msg_type == 33) {
      common("group_join");
      value["op_type"] = op_type;
      value["new_member"] = num(member.uin);
      value["t_new_member"] = marker;
      admin();
      // A join also adds the member to the live world.
      world_.add_member(group, member);
    } else if (msg_type == 34) {
      common("group_leave");
      value["op_type"] = op_type;
      value["old_member"] = num(member.uin);
      value["t_old_member"] = marker;
      if (op_type == 3) admin();
      // Repeats until nothing is removed, so duplicate entries all go. The person is then kept in
      // strangers_ if no world lookup finds them.
      while (world_.remove_member_by_uin(group, member.uin)) {
      }
      // Whoever left can still be looked up by uin.
      if (!world_.person_by_uin(member.uin)) strangers_[member.uin] = member;
    } else if (msg_type == 35) {
      common("group_request_join");
      value["request_uin"] = num(member.uin);
      value["t_request_uin"] = marker;
      value["msg"] = event.value("msg", std::string());
    } else if (msg_type == 44) {
      common("group_admin_op");
      value["op_type"] = op_type;
      value["uin"] = num(member.uin);
      // If t_member is present, even as "", its value is used; otherwise the member's qq is used.
      value["t_uin"] = event.contains("t_member") ? ojson(marker) : ojson(num(member.qq));
      value["uin_flag"] = 1;
    } else {
      throw std::invalid_argument("msg_type must be 33, 34, 35 or 44");
    }
  } else {
    throw std::invalid_argument("unknown event type \"" + type + "\"");
  }
  ojson element;
  element["poll_type"] = type;
  element["value"] = value;
  return element;
}

void Simulator::inject_locked(const nlohmann::json& events) {
  // A single object is wrapped. Everything is built first, so a throw queues nothing and the
  // listener sees nothing.
  const nlohmann::json list = events.is_array() ? events : nlohmann::json::array({events});
  std::vector<ojson> built;
  for (const auto& e : list) built.push_back(build_event_locked(e));
  for (std::size_t i = 0; i < built.size(); ++i) {
    if (listener_) listener_->event_injected_locked(list[i], built[i]);
    // twice keeps a copy in repeats_ before the original is moved into events_.
    if (list[i].value("twice", false)) repeats_.push_back(built[i]);
    events_.push_back(std::move(built[i]));
  }
  // Called with mutex_ held; anything waiting on poll_wake_ wakes once the lock is released.
  poll_wake_.notify_all();
}

void Simulator::inject(const nlohmann::json& events) {
  // Public entry point that locks mutex_. Callers that already hold it, like chatter_loop, use
  // inject_locked instead.
  std::lock_guard lock(mutex_);
  inject_locked(events);
}

}  // namespace qqsim
