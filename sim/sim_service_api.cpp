// The service API server: /api/* (friends, groups, people, long nicks).
#include "simulator_internal.h"

#include <algorithm>
#include <string>

namespace qqsim {

// Looks up the people of the world first, then strangers_, then falls back to a made-up number.
// The fallback hashes "qq:" + uin into [10000000, 910000000), so the same unknown uin always gets
// the same number. Every caller shown holds mutex_ when calling.
std::string Simulator::qq_of_uin_locked(const std::string& uin) {
  if (const Person* p = world_.person_by_uin(uin)) return p->qq;
  auto it = strangers_.find(uin);
  if (it != strangers_.end()) return it->second.qq;
  return std::to_string(stable_number("qq:" + uin, 10000000ull, 900000000ull));
}

// Uses the same lookup order as qq_of_uin_locked. The fallback nick is "路人" followed by a stable
// number from 1000 to 9999, derived from "nick:" + uin.
std::string Simulator::nick_of_uin_locked(const std::string& uin) {
  if (const Person* p = world_.person_by_uin(uin)) return p->nick;
  auto it = strangers_.find(uin);
  if (it != strangers_.end()) return it->second.nick;
  return "路人" + std::to_string(stable_number("nick:" + uin, 1000, 9000));
}

// The body is form-encoded and carries JSON in r. Replies retcode 100 when r is malformed, 100000
// when vfwebqq_ok_locked rejects the vfwebqq, and otherwise the whole friend list.
void Simulator::handle_friends(const httplib::Request& req, httplib::Response& res, Call& call) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  // Parsing with exceptions turned off yields a discarded value instead of throwing; that case is
  // tested under the lock below.
  nlohmann::json r = nlohmann::json::parse(value_or_empty(form, "r"), nullptr, false);
  std::vector<Person> listed;
  {
    std::lock_guard lock(mutex_);
    // The is_object test must come before r["vfwebqq"], because operator[] with a string key
    // throws on an array or other non-object value. On an object, a missing key is added as null,
    // so is_string then fails.
    if (r.is_discarded() || !r.is_object() || !r.contains("h") || !r["vfwebqq"].is_string()) {
      call.violate("r is not {\"h\":...,\"vfwebqq\":...}");
      return reply_retcode(res, 100);
    }
    if (!vfwebqq_ok_locked(r["vfwebqq"], call)) return reply_retcode(res, 100000);
    // The list is copied while the lock is held, so a concurrent delete_friend cannot change the
    // vector while the reply is built.
    listed = world_.friends;
  }
  // Built outside the lock: a big list must not hold up the requests of the other servers.
  ojson friends = ojson::array(), vipinfo = ojson::array(), info = ojson::array();
  // Each friend yields one entry in each of three arrays. The arrays keep the same order and are
  // all keyed by the friend's uin as a number.
  for (const auto& f : listed) {
    ojson entry;
    entry["flag"] = 4;
    entry["uin"] = num(f.uin);
    entry["categories"] = 0;
    friends.push_back(entry);
    ojson vip;
    vip["vip_level"] = 0;
    vip["u"] = num(f.uin);
    vip["is_vip"] = 0;
    vipinfo.push_back(vip);
    ojson i;
    i["face"] = 0;
    i["flag"] = 13107714;
    i["nick"] = f.nick;
    i["uin"] = num(f.uin);
    info.push_back(i);
  }
  ojson category;
  category["index"] = 0;
  category["sort"] = 0;
  category["name"] = "我的好友";
  ojson result;
  result["friends"] = friends;
  result["marknames"] = ojson::array();
  // This single category has index 0, matching the categories value 0 given to every friend above.
  result["categories"] = ojson::array({category});
  result["vipinfo"] = vipinfo;
  result["info"] = info;
  reply_json(res, ojson{{"retcode", 0}, {"result", result}});
}

// Works like handle_friends, but r needs only vfwebqq, and the copy is the group list.
void Simulator::handle_groups(const httplib::Request& req, httplib::Response& res, Call& call) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  nlohmann::json r = nlohmann::json::parse(value_or_empty(form, "r"), nullptr, false);
  std::vector<Group> listed;
  {
    std::lock_guard lock(mutex_);
    if (r.is_discarded() || !r.is_object() || !r["vfwebqq"].is_string()) {
      call.violate("r is not {\"vfwebqq\":...}");
      return reply_retcode(res, 100);
    }
    if (!vfwebqq_ok_locked(r["vfwebqq"], call)) return reply_retcode(res, 100000);
    listed = world_.groups;
  }
  // Built outside the lock, as the friend list is.
  ojson masks = ojson::array({ojson{{"gid", 1000}, {"mask", 0}}}), names = ojson::array();
  // The mask list always starts with a fixed entry for gid 1000 and then has one entry per group.
  // The name list holds only the groups.
  for (const auto& g : listed) {
    masks.push_back(ojson{{"gid", num(g.gid)}, {"mask", 0}});
    ojson entry;
    entry["flag"] = 1048577;
    entry["name"] = g.name;
    entry["gid"] = num(g.gid);
    entry["code"] = num(g.code);
    names.push_back(entry);
  }
  ojson result;
  result["gmasklist"] = masks;
  result["gnamelist"] = names;
  result["gmarklist"] = ojson::array();
  reply_json(res, ojson{{"retcode", 0}, {"result", result}});
}

// Reads the query string and answers the account number for tuin. For type 4 with a group code,
// that is the group's number; otherwise it is the result of qq_of_uin_locked.
void Simulator::handle_friend_uin(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  if (!vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call)) return reply_retcode(res, 100000);
  std::string tuin = value_or_empty(q, "tuin"), type = value_or_empty(q, "type");
  // tuin must be non-empty and all digits; for example, "12a" is answered with retcode 100.
  if (tuin.empty() || tuin.find_first_not_of("0123456789") != std::string::npos) {
    call.violate("tuin is not a number");
    return reply_retcode(res, 100);
  }
  // Any other type is only recorded. It is then handled like a person lookup, because group stays
  // null.
  if (type != "1" && type != "4") call.violate("type must be 1 or 4");
  // Type 4 also answers a group code with the group's number; type 1 knows only people.
  const Group* group = type == "4" ? world_.group_by_code(tuin) : nullptr;
  // A type 1 request is refused only when tuin is a group code and not also a person's uin; when
  // both match, the person wins.
  if (type == "1" && world_.group_by_code(tuin) && !world_.person_by_uin(tuin)) {
    call.violate("tuin " + tuin + " is a group code, asked with type 1 (a person's uin)");
    return reply_retcode(res, 100);
  }
  ojson result;
  result["uiuin"] = "";
  result["account"] = num(group ? group->number : qq_of_uin_locked(tuin));
  result["uin"] = num(tuin);
  reply_json(res, ojson{{"retcode", 0}, {"result", result}});
}

// Answers for any tuin, known or not. Only uin and nick depend on it; token is new random hex on
// every call, and the other fields are fixed.
void Simulator::handle_stranger_info(const httplib::Request& req, httplib::Response& res,
                                     Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  if (!vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call)) return reply_retcode(res, 100000);
  std::string tuin = value_or_empty(q, "tuin");
  ojson birthday;
  birthday["month"] = 0;
  birthday["year"] = 0;
  birthday["day"] = 0;
  ojson r;
  r["face"] = 0;
  r["birthday"] = birthday;
  r["phone"] = "";
  r["occupation"] = "";
  r["allow"] = 1;
  r["college"] = "";
  r["uin"] = num(tuin);
  r["blood"] = 0;
  r["constel"] = 0;
  r["homepage"] = "";
  r["stat"] = 10;
  r["country"] = "";
  r["city"] = "";
  r["personal"] = "";
  r["nick"] = nick_of_uin_locked(tuin);
  r["shengxiao"] = 0;
  r["email"] = "";
  r["token"] = random_hex(48);
  r["client_type"] = 1;
  r["province"] = "";
  r["gender"] = "male";
  r["mobile"] = "-";
  reply_json(res, ojson{{"retcode", 0}, {"result", r}});
}

// Looks up the group by the gcode query field and replies retcode 6 when no group of the world has
// that code.
void Simulator::handle_group_info(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  if (!vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call)) return reply_retcode(res, 100000);
  const Group* group = world_.group_by_code(value_or_empty(q, "gcode"));
  if (!group) {
    call.violate("gcode is not the code of a group of the account");
    return reply_retcode(res, 6);
  }
  ojson stats = ojson::array(), minfo = ojson::array(), members = ojson::array(),
        vipinfo = ojson::array();
  // Builds four parallel arrays with one entry per member, in the group's member order.
  for (const auto& m : group->members) {
    ojson stat;
    stat["client_type"] = 41;
    stat["uin"] = num(m.uin);
    stat["stat"] = 10;
    stats.push_back(stat);
    ojson info;
    info["nick"] = m.nick;
    info["province"] = "";
    info["gender"] = "unknown";
    info["uin"] = num(m.uin);
    info["country"] = "";
    info["city"] = "";
    minfo.push_back(info);
    members.push_back(ojson{{"muin", num(m.uin)}, {"mflag", 0}});
    ojson vip;
    vip["vip_level"] = 0;
    vip["u"] = num(m.uin);
    vip["is_vip"] = 0;
    vipinfo.push_back(vip);
  }
  ojson ginfo;
  ginfo["face"] = 0;
  ginfo["memo"] = "";
  ginfo["class"] = 31;
  ginfo["fingermemo"] = "";
  ginfo["code"] = num(group->code);
  ginfo["createtime"] = 1313417688;
  ginfo["flag"] = 1048577;
  ginfo["level"] = 1;
  ginfo["name"] = group->name;
  ginfo["gid"] = num(group->gid);
  // The first member is reported as owner; an empty group reports 0.
  ginfo["owner"] = group->members.empty() ? 0 : num(group->members.front().uin);
  ginfo["members"] = members;
  ginfo["option"] = 2;
  ojson result;
  result["stats"] = stats;
  result["minfo"] = minfo;
  result["ginfo"] = ginfo;
  result["vipinfo"] = vipinfo;
  reply_json(res, ojson{{"retcode", 0}, {"result", result}});
}

// r must carry gcode as a JSON integer and vfwebqq as a string. Otherwise the reply is retcode
// 100.
void Simulator::handle_quit_group(const httplib::Request& req, httplib::Response& res, Call& call) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  nlohmann::json r = nlohmann::json::parse(value_or_empty(form, "r"), nullptr, false);
  std::lock_guard lock(mutex_);
  if (r.is_discarded() || !r.is_object() || !r["gcode"].is_number_integer() ||
      !r["vfwebqq"].is_string()) {
    call.violate("r is not {\"gcode\":number,\"vfwebqq\":...}");
    return reply_retcode(res, 100);
  }
  if (!vfwebqq_ok_locked(r["vfwebqq"], call)) return reply_retcode(res, 100000);
  // dump() writes the integer as decimal text, for example 1234 as "1234". That text is the code
  // remove_group matches.
  std::string code = r["gcode"].dump();
  // Once removed, the group no longer appears in later group lists or group info replies.
  if (!world_.remove_group(code)) {
    call.violate("gcode " + code + " is not a group of the account");
    return reply_retcode(res, 100);
  }
  reply_ret0(res);
}

// Unlike the other POST handlers, this one takes vfwebqq and tuin as plain form fields, not as
// JSON in r.
void Simulator::handle_delete_friend(const httplib::Request& req, httplib::Response& res,
                                     Call& call) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  std::lock_guard lock(mutex_);
  if (!vfwebqq_ok_locked(value_or_empty(form, "vfwebqq"), call)) return reply_retcode(res, 100000);
  std::string tuin = value_or_empty(form, "tuin"), del_type = value_or_empty(form, "delType");
  // A delType other than 1 or 2 is only recorded; the friend is still removed.
  if (del_type != "1" && del_type != "2") call.violate("delType must be 1 or 2");
  if (!world_.remove_friend(tuin)) {
    call.violate("tuin " + tuin + " is not a friend");
    return reply_retcode(res, 100);
  }
  reply_ret0(res);
}

// The account itself (by qq or uin) gets signature_, and a known person gets their own signature.
// Any other tuin gets an empty string. The result is an array of one entry.
void Simulator::handle_get_long_nick(const httplib::Request& req, httplib::Response& res,
                                     Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  if (!vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call)) return reply_retcode(res, 100000);
  std::string tuin = value_or_empty(q, "tuin");
  std::string lnick;
  if (tuin == world_.account.qq || tuin == world_.account.uin) {
    lnick = signature_;
  } else if (const Person* p = world_.person_by_uin(tuin)) {
    lnick = p->signature;
  }
  ojson entry;
  entry["uin"] = num(tuin);
  entry["lnick"] = lnick;
  reply_json(res, ojson{{"retcode", 0}, {"result", ojson::array({entry})}});
}

void Simulator::handle_set_long_nick(const httplib::Request& req, httplib::Response& res,
                                     Call& call) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  nlohmann::json r = nlohmann::json::parse(value_or_empty(form, "r"), nullptr, false);
  std::lock_guard lock(mutex_);
  // This is the only handler here that records badly encoded form text; it still goes on to
  // process the request.
  if (!clean) call.violate("body is not cleanly URL-encoded");
  if (r.is_discarded() || !r.is_object() || !r["nlk"].is_string() || !r["vfwebqq"].is_string()) {
    call.violate("r is not {\"nlk\":...,\"vfwebqq\":...} valid JSON");
    return reply_retcode(res, 100);
  }
  if (!vfwebqq_ok_locked(r["vfwebqq"], call)) return reply_retcode(res, 100000);
  // The new signature_ is what get_single_long_nick2 returns for the account and what
  // get_friend_info2 reports as personal.
  signature_ = r["nlk"];
  reply_ret0(res);
}

// Returns a fixed profile in which only uin, nick and personal depend on tuin.
void Simulator::handle_friend_info(const httplib::Request& req, httplib::Response& res,
                                   Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  if (!vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call)) return reply_retcode(res, 100000);
  std::string tuin = value_or_empty(q, "tuin");
  bool self = tuin == world_.account.qq || tuin == world_.account.uin;
  ojson birthday;
  birthday["month"] = 10;
  birthday["year"] = 1991;
  birthday["day"] = 1;
  ojson r;
  r["face"] = 522;
  r["birthday"] = birthday;
  r["occupation"] = "";
  r["phone"] = "-";
  r["allow"] = 1;
  r["college"] = "";
  // When the account is asked for by its qq number, the reply still carries the account's uin.
  r["uin"] = num(self ? world_.account.uin : tuin);
  r["constel"] = 9;
  r["blood"] = 1;
  r["homepage"] = "";
  r["stat"] = 10;
  r["vip_info"] = 0;
  r["country"] = "";
  r["city"] = "";
  r["personal"] = self ? signature_ : "";
  r["nick"] = self ? world_.account.nick : nick_of_uin_locked(tuin);
  r["shengxiao"] = 8;
  r["email"] = "";
  r["client_type"] = 41;
  r["province"] = "";
  r["gender"] = "male";
  r["mobile"] = "-";
  reply_json(res, ojson{{"retcode", 0}, {"result", r}});
}

// GET handlers read the query string; POST handlers read the form body.
void Simulator::install_service_api_routes(httplib::Server& server) {
  route(server, "POST", "/api/get_user_friends2", handler_for(&Simulator::handle_friends));
  route(server, "POST", "/api/get_group_name_list_mask2", handler_for(&Simulator::handle_groups));
  route(server, "GET", "/api/get_friend_uin2", handler_for(&Simulator::handle_friend_uin));
  route(server, "GET", "/api/get_stranger_info2", handler_for(&Simulator::handle_stranger_info));
  route(server, "GET", "/api/get_group_info_ext2", handler_for(&Simulator::handle_group_info));
  route(server, "POST", "/api/quit_group2", handler_for(&Simulator::handle_quit_group));
  route(server, "POST", "/api/delete_friend", handler_for(&Simulator::handle_delete_friend));
  route(server, "GET", "/api/get_single_long_nick2", handler_for(&Simulator::handle_get_long_nick));
  route(server, "POST", "/api/set_long_nick2", handler_for(&Simulator::handle_set_long_nick));
  route(server, "GET", "/api/get_friend_info2", handler_for(&Simulator::handle_friend_info));
}

}  // namespace qqsim
