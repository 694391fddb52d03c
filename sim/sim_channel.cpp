// The channel server: /channel/* (session, long poll, sending, signatures, status, join answers).
#include "simulator_internal.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>

#include "client_connection.h"

namespace qqsim {
namespace {

// Joins the pieces of a sent content array into readable text.
std::string content_text(const nlohmann::json& pieces) {
  // Strings are added as they are, ["face", n] becomes "[face n]", and a "cface" piece shows its
  // last element as the picture name; for example ["hi", ["face", 14]] gives "hi[face 14]".
  std::string text;
  for (const auto& piece : pieces) {
    if (piece.is_string()) {
      text += piece.get<std::string>();
    } else if (piece.is_array() && piece.size() >= 2 && piece[0] == "face") {
      text += "[face " + piece[1].dump() + "]";
    } else if (piece.is_array() && !piece.empty() && piece[0] == "cface") {
      const auto& name = piece[piece.size() - 1];
      text += "[pic " + (name.is_string() ? name.get<std::string>() : name.dump()) + "]";
    } else {
      // Any other piece is dumped compactly, with the replace handler, so invalid UTF-8 in a sent
      // piece cannot throw while the record is built.
      text += piece.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return text;
}

}  // namespace

// How long a held poll waits between looks at its client's connection.
constexpr std::chrono::milliseconds kGoneCheck{50};
// The reason channel_ok_locked gives for a session that /sim/drop-session ended.
constexpr const char* kDroppedSession = "session dropped by the server";

// ---------------------------------------------------------------------------------------------
// Channel server

bool Simulator::channel_ok_locked(const std::string& clientid, const std::string& psessionid,
                                  Call& call, std::string& why) {
  // This is checked before signed_in_, so a dropped session's id gets kDroppedSession and no
  // violation even after a new session opens, until another drop overwrites dropped_psessionid_.
  if (!dropped_psessionid_.empty() && psessionid == dropped_psessionid_) {
    why = kDroppedSession;  // the server ended it: refused, but the client did nothing wrong
    return false;
  }
  // Only the first failing check sets why: no session, then clientid, then psessionid; each of
  // these refusals is recorded as a violation.
  if (!signed_in_) {
    why = "no channel session (not signed in, signed out or kicked)";
  } else if (clientid != clientid_) {
    why = "clientid \"" + clientid + "\" does not match the session's \"" + clientid_ + "\"";
  } else if (psessionid != psessionid_) {
    why = "psessionid does not match the session";
  } else {
    return true;
  }
  call.violate(why);
  return false;
}

void Simulator::handle_login2(const httplib::Request& req, httplib::Response& res, Call& call) {
  // The body is parsed before the lock is taken; parse without exceptions turns a missing or
  // broken r into a discarded value instead of throwing.
  bool clean = true;
  Form form = parse_form(req.body, clean);
  nlohmann::json r = nlohmann::json::parse(value_or_empty(form, "r"), nullptr, false);
  std::lock_guard lock(mutex_);
  if (!clean) call.violate("body is not cleanly URL-encoded");
  if (r.is_discarded() || !r.is_object()) {
    call.violate("r is not a JSON object");
    reply_retcode(res, 100);
    return;
  }
  // All five keys must be present, but only status, clientid and ptwebqq have their types checked;
  // passwd_sig and psessionid only need to exist.
  for (const char* key : {"status", "ptwebqq", "passwd_sig", "clientid", "psessionid"}) {
    if (!r.contains(key)) {
      call.violate(std::string("r misses \"") + key + "\"");
      reply_retcode(res, 100);
      return;
    }
  }
  if (!r["status"].is_string() || !r["clientid"].is_string() || !r["ptwebqq"].is_string()) {
    call.violate("status, ptwebqq and clientid must be strings");
    reply_retcode(res, 100);
    return;
  }
  std::string status = r["status"], clientid = r["clientid"];
  // A mismatch between the form and r is a violation, but the login still goes on.
  if (value_or_empty(form, "clientid") != clientid)
    call.violate("form clientid differs from the clientid inside r");
  // A ptwebqq that drop_session_locked expired is refused with 103 but counts as no violation,
  // since the server itself issued that value.
  if (!password_ok_ || r["ptwebqq"] != ptwebqq_) {
    if (expired_ptwebqq_.empty() || r["ptwebqq"] != expired_ptwebqq_)
      call.violate("ptwebqq is not the one the login server set");
    reply_retcode(res, 103);
    return;
  }
  bool known = false;
  for (const char* name : kStatusNames) known = known || status == name;
  // An unknown status is a violation, yet the session still opens with that status.
  if (!known) call.violate("unknown status \"" + status + "\"");
  // The session is opened before the result is built, so the answer carries the new vfwebqq_ and
  // psessionid_.
  open_session_locked(clientid, status);
  ojson result;
  result["uin"] = num(world_.account.qq);
  result["cip"] = 3029081924u;
  result["index"] = 1075;
  result["port"] = 37745;
  result["status"] = status;
  result["vfwebqq"] = vfwebqq_;
  result["psessionid"] = psessionid_;
  result["user_state"] = 0;
  result["f"] = 0;
  ojson body;
  body["retcode"] = 0;
  body["result"] = result;
  reply_json(res, body);
}

void Simulator::open_session_locked(const std::string& clientid, const std::string& status) {
  signed_in_ = true;
  clientid_ = clientid;
  status_ = status;
  // The fresh vfwebqq_ is appended to psessionid_, so every psessionid ends with the vfwebqq of
  // its session.
  vfwebqq_ = random_hex(80);
  psessionid_ = "8368046764001d636f6e6e7365727665725f77656271714031302e3133332e34312e3834000004" +
                random_hex(72) + vfwebqq_;
  // Bumping the epoch and waking all polls makes any poll held for the previous session end
  // instead of waiting out its hold time.
  ++session_epoch_;
  poll_wake_.notify_all();
}

void Simulator::drop_session_locked(int retcode, bool expire_login) {
  // The ids are kept only when a session was live, so a second drop in a row keeps the first
  // session's ids while still replacing dropped_retcode_.
  if (signed_in_) {
    dropped_psessionid_ = psessionid_;
    dropped_vfwebqq_ = vfwebqq_;
  }
  dropped_retcode_ = retcode;
  signed_in_ = false;
  status_ = "offline";
  // Expiring moves the current ptwebqq into expired_ptwebqq_, so login2 refuses it with 103
  // without a violation; the password_ok_ test stops a repeated drop from overwriting it.
  if (expire_login && password_ok_) {
    password_ok_ = false;
    expired_ptwebqq_ = ptwebqq_;
  }
  ++session_epoch_;
  poll_wake_.notify_all();
}

void Simulator::reply_dropped_locked(httplib::Response& res) {
  // A 121 answer carries "t":"0", the same shape as the poll's not-signed-in answer; other codes
  // use the plain retcode reply.
  if (dropped_retcode_ == 121)
    reply_json(res, ojson{{"retcode", 121}, {"t", "0"}});
  else
    reply_retcode(res, dropped_retcode_);
}

void Simulator::handle_poll(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  // A unique_lock is needed because wait_until releases and retakes it while the poll is held.
  std::unique_lock lock(mutex_);
  std::string why;
  if (value_or_empty(q, "key") != "0") call.violate("poll without key=0");
  const std::string psessionid = value_or_empty(q, "psessionid");
  // A client that stops closes its poll before it signs out, but the poll may still be
  // looked at after the sign-out: nobody reads this answer, and nothing was done wrong.
  if (client_has_gone(req)) {
    reply_json(res, ojson{{"retcode", 102}, {"errmsg", ""}});
    return;
  }
  // A dropped session gets its stored retcode, a live session with the wrong ids gets 103, and no
  // session at all gets 121.
  if (!channel_ok_locked(value_or_empty(q, "clientid"), psessionid, call, why)) {
    if (why == kDroppedSession)
      reply_dropped_locked(res);
    else if (signed_in_)
      reply_retcode(res, 103);
    else
      reply_json(res, ojson{{"retcode", 121}, {"t", "0"}});
    return;
  }
  // The epoch is captured so that any open, drop, logout or kick during the hold is noticed when
  // the poll wakes.
  std::uint64_t epoch = session_epoch_;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.poll_hold_ms);
  auto woken = [&] {
    return stopping_ || !raw_polls_.empty() || !events_.empty() || epoch != session_epoch_;
  };
  // A held poll looks now and then whether its client is still there: what it takes from the
  // queues must reach someone.
  bool gone = false;
  // The counter covers the whole hold: the only exit from the loop, break included, passes the
  // decrement below.
  ++waiting_polls_;
  // Each wait ends at the deadline or 50 ms later, whichever comes first, or earlier when woken;
  // the client check follows every wait.
  while (!woken() && std::chrono::steady_clock::now() < deadline) {
    poll_wake_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kGoneCheck),
                          woken);
    if (client_has_gone(req)) {
      gone = true;
      break;
    }
  }
  --waiting_polls_;
  // A departed client gets 102 before anything is taken from the queues, so queued items stay for
  // the next poll.
  if (gone || (woken() && client_has_gone(req))) {
    reply_json(res, ojson{{"retcode", 102}, {"errmsg", ""}});
    return;
  }
  // Queued raw polls go first, one per answer, even ahead of a session change; the text is copied
  // because delivery keeps the original for requeueing.
  if (!raw_polls_.empty()) {
    Delivery delivery;
    delivery.raw = std::move(raw_polls_.front());
    raw_polls_.pop_front();
    std::string text = *delivery.raw;
    deliver_poll_locked(res, std::move(text), std::move(delivery));
    return;
  }
  // After a session change or shutdown, this poll's own id decides the answer: the dropped
  // session's retcode if it was the dropped one, otherwise 121.
  if (epoch != session_epoch_ || stopping_) {
    if (!dropped_psessionid_.empty() && psessionid == dropped_psessionid_)
      reply_dropped_locked(res);
    else
      reply_json(res, ojson{{"retcode", 121}, {"t", "0"}});
    return;
  }
  // The hold ran out with nothing queued.
  if (events_.empty()) {
    reply_json(res, ojson{{"retcode", 102}, {"errmsg", ""}});
    return;
  }
  Delivery delivery;
  // Every queued event goes into this one answer; the first swap empties events_, and the second
  // moves the pending repeats into it while leaving repeats_ empty.
  delivery.events.swap(events_);
  events_.swap(repeats_);  // the second delivery of "twice" events comes with the next poll
  ojson result = ojson::array();
  bool kicked = false;
  // Events are listed newest first: a queue [a, b, c] becomes the result [c, b, a].
  for (auto it = delivery.events.rbegin(); it != delivery.events.rend(); ++it) {
    kicked = kicked || (*it)["poll_type"] == "kick_message";
    result.push_back(*it);
  }
  // A kick anywhere in the batch ends the session at once; the old status is kept so that a failed
  // write can bring the session back.
  if (kicked) {
    delivery.status_before_kick = status_;
    signed_in_ = false;
    status_ = "offline";
    ++session_epoch_;
  }
  ojson body;
  body["retcode"] = 0;
  body["result"] = std::move(result);
  deliver_poll_locked(res, dump_escaped(body), std::move(delivery));
}

// The reply goes out through a content provider so that the write's outcome is known: when it
// could not be written, what it carried goes back to the front of its queue for the next poll
// (and an undelivered kick does not end the session).
void Simulator::deliver_poll_locked(httplib::Response& res, std::string body, Delivery delivery) {
  // The stamps let the failure callback tell whether a reset or another session change happened
  // after this answer was built.
  delivery.reset_count = reset_count_;
  delivery.session_epoch = session_epoch_;
  // Shared pointers keep the text and the carried items alive after this call returns, because the
  // provider and the done callback run later.
  auto text = std::make_shared<const std::string>(std::move(body));
  auto carried = std::make_shared<Delivery>(std::move(delivery));
  res.set_content_provider(
      text->size(), "text/plain; charset=utf-8",
      [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(text->data() + offset, length);
      },
      [this, carried](bool delivered) {
        // The done callback runs without the lock, so it takes it here before touching the queues.
        if (delivered) return;
        std::lock_guard lock(mutex_);
        if (carried->reset_count != reset_count_) return;  // a reset emptied the queues since
        if (carried->raw) raw_polls_.push_front(std::move(*carried->raw));
        // The events return to the front in their original queue order, ahead of any repeats or
        // newer events queued since.
        events_.insert(events_.begin(), std::make_move_iterator(carried->events.begin()),
                       std::make_move_iterator(carried->events.end()));
        // The session is restored only if nothing has changed it since the kick; the epoch bump
        // then wakes polls so they see the change.
        if (carried->status_before_kick && carried->session_epoch == session_epoch_) {
          signed_in_ = true;
          status_ = *carried->status_before_kick;
          ++session_epoch_;
        }
        poll_wake_.notify_all();
      });
}

void Simulator::handle_send(const httplib::Request& req, httplib::Response& res, Call& call,
                            const std::string& kind) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  // A pointer is used so that a missing r field can be told apart from an r that is present but
  // empty or invalid.
  const std::string* r_text = form_value(form, "r");
  nlohmann::json r = nlohmann::json::parse(r_text ? *r_text : std::string(), nullptr, false);
  std::lock_guard lock(mutex_);
  // Each refusal records a violation and answers 100; it returns void, so the handler can return
  // refuse(...) directly.
  auto refuse = [&](const std::string& why) {
    call.violate(why);
    reply_retcode(res, 100);
  };
  if (!clean) call.violate("body is not cleanly URL-encoded");
  if (!r_text) return refuse("body has no r field");
  if (r.is_discarded() || !r.is_object()) return refuse("r is not valid JSON");
  bool picture = false;
  // These are the members each kind requires, with true meaning a JSON integer and false a string;
  // anything other than buddy or qun is taken as sess.
  std::vector<std::pair<const char*, bool>> members;  // name, numeric
  if (kind == "buddy") {
    members = {{"to", true},     {"face", true},      {"content", false},
               {"msg_id", true}, {"clientid", false}, {"psessionid", false}};
  } else if (kind == "qun") {
    picture = r.contains("key") || r.contains("group_code");
    members = {{"group_uin", true},
               {"content", false},
               {"msg_id", true},
               {"clientid", false},
               {"psessionid", false}};
    if (picture) {
      // A group picture send adds group_code, key and sig right after group_uin, which makes eight
      // members in all.
      members.insert(members.begin() + 1, {{"group_code", true}, {"key", false}, {"sig", false}});
    }
  } else {
    members = {{"to", true},        {"group_sig", false}, {"face", true},
               {"content", false},  {"msg_id", true},     {"service_type", true},
               {"clientid", false}, {"psessionid", false}};
  }
  for (const auto& [name, numeric] : members) {
    if (!r.contains(name)) return refuse(std::string("r misses \"") + name + "\"");
    if (numeric ? !r[name].is_number_integer() : !r[name].is_string())
      return refuse(std::string("member \"") + name + "\" has the wrong type");
  }
  // Extra members are caught only by comparing counts; they are a violation, but the send goes on.
  if (r.size() != members.size()) call.violate("r holds members the protocol does not know");
  std::string why;
  // The channel check uses the ids inside r, and the form fields are then compared to the session
  // as a separate violation.
  if (!channel_ok_locked(r["clientid"], r["psessionid"], call, why)) return reply_retcode(res, 103);
  if (value_or_empty(form, "clientid") != clientid_ ||
      value_or_empty(form, "psessionid") != psessionid_)
    call.violate("form fields clientid/psessionid differ from the session");
  // content is a JSON string holding an array whose last element must be ["font", {name, size,
  // style, color}]; every element before it is a message piece.
  nlohmann::json content = nlohmann::json::parse(r["content"].get<std::string>(), nullptr, false);
  if (content.is_discarded() || !content.is_array() || content.empty())
    return refuse("content is not a JSON array");
  const auto& font = content.back();
  if (!font.is_array() || font.size() != 2 || font[0] != "font" || !font[1].is_object())
    return refuse("content does not end with the font element");
  for (const char* key : {"name", "size", "style", "color"})
    if (!font[1].contains(key)) return refuse(std::string("font misses \"") + key + "\"");
  nlohmann::json pieces = nlohmann::json::array();
  for (std::size_t i = 0; i + 1 < content.size(); ++i) pieces.push_back(content[i]);
  for (const auto& piece : pieces) {
    if (piece.is_array() && !piece.empty() && piece[0] == "cface") {
      // A cface piece whose last element is not a string is checked under an empty name; an
      // unknown picture is a violation, not a refusal.
      std::string name = piece.back().is_string() ? piece.back().get<std::string>() : "";
      if (!world_.picture_by_name(name))
        call.violate("picture \"" + name + "\" is not on the server");
    }
  }
  nlohmann::json record;
  record["path"] = req.path;
  record["to"] = nullptr;
  record["group_code"] = nullptr;
  if (kind == "qun") {
    // The uin is dumped as decimal text, so a group_uin of 123 is recorded and looked up as "123".
    std::string gid = r["group_uin"].dump();
    record["to"] = gid;
    const Group* group = world_.group_by_gid(gid);
    if (!group) call.violate("group_uin " + gid + " is not a group of the account");
    if (picture) {
      record["group_code"] = r["group_code"].dump();
      if (group && group->code != record["group_code"])
        call.violate("group_code does not belong to group_uin");
      // Only the key and sig from the latest get_gface_sig2 call match, because each call replaces
      // both.
      if (gface_key_.empty() || r["key"] != gface_key_ || r["sig"] != gface_sig_)
        call.violate("key/sig are not the ones get_gface_sig2 gave");
    } else if (group) {
      record["group_code"] = group->code;
    }
  } else {
    std::string to = r["to"].dump();
    record["to"] = to;
    if (kind == "buddy" && !world_.friend_by_uin(to)) call.violate("to " + to + " is not a friend");
    if (kind == "sess") {
      auto sig = session_sigs_.find(to);
      // The group_sig has to equal the one handle_c2c_sig stored for this to_uin.
      if (sig == session_sigs_.end() || r["group_sig"] != sig->second)
        call.violate("group_sig is not the one get_c2cmsg_sig2 gave for " + to);
      if (r["service_type"] != 0) call.violate("service_type must be 0");
    }
    // In this branch kind is never qun, so both buddy and sess sends are held to this face value.
    if (kind != "qun" && r["face"] != 561) call.violate("face must be 561");
  }
  record["text"] = content_text(pieces);
  record["content"] = pieces;
  record["font"] = font[1];
  record["msg_id"] = r["msg_id"];
  // Sends that only showed violations are still recorded and answered as successful; only refusals
  // skip the record.
  sent_.push_back(std::move(record));
  reply_ok(res);
}

void Simulator::handle_gface_sig(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  std::string why;
  if (!channel_ok_locked(value_or_empty(q, "clientid"), value_or_empty(q, "psessionid"), call, why))
    return reply_retcode(res, 103);
  // A new pair replaces the previous one, so earlier keys stop matching in send_qun_msg2.
  gface_key_ = random_letters(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  gface_sig_ = random_hex(112);
  ojson result;
  result["reply"] = 0;
  result["gface_key"] = gface_key_;
  result["gface_sig"] = gface_sig_;
  reply_json(res, ojson{{"retcode", 0}, {"result", result}});
}

void Simulator::handle_c2c_sig(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  std::string why;
  if (!channel_ok_locked(value_or_empty(q, "clientid"), value_or_empty(q, "psessionid"), call, why))
    return reply_retcode(res, 103);
  std::string id = value_or_empty(q, "id"), to = value_or_empty(q, "to_uin");
  // These checks only record violations; a signature is still issued and stored under to_uin,
  // replacing any earlier one, even when to_uin is empty.
  if (!world_.group_by_gid(id)) call.violate("id " + id + " is not a group uin");
  if (to.empty()) call.violate("get_c2cmsg_sig2 without to_uin");
  if (value_or_empty(q, "service_type") != "0") call.violate("service_type must be 0");
  std::string value = random_hex(96);
  session_sigs_[to] = value;
  ojson flags;
  for (const char* key : {"text", "pic", "file", "audio", "video"}) flags[key] = 1;
  ojson result;
  result["type"] = 0;
  result["value"] = value;
  result["flags"] = flags;
  reply_json(res, ojson{{"retcode", 0}, {"result", result}});
}

void Simulator::handle_change_status(const httplib::Request& req, httplib::Response& res,
                                     Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  std::string why;
  if (!channel_ok_locked(value_or_empty(q, "clientid"), value_or_empty(q, "psessionid"), call, why))
    return reply_retcode(res, 103);
  std::string status = value_or_empty(q, "newstatus");
  bool known = false;
  for (const char* name : kStatusNames) known = known || status == name;
  // Unlike login2, an unknown status is refused with 100 here, and status_ stays unchanged.
  if (!known) {
    call.violate("unknown status \"" + status + "\"");
    return reply_retcode(res, 100);
  }
  status_ = status;
  reply_ok(res);
}

void Simulator::handle_logout(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  std::string why;
  if (!channel_ok_locked(value_or_empty(q, "clientid"), value_or_empty(q, "psessionid"), call, why))
    return reply_retcode(res, 103);
  // Unlike drop_session_locked, signing out records no dropped ids, so later polls with the old
  // ids get 121.
  signed_in_ = false;
  status_ = "offline";
  ++session_epoch_;
  poll_wake_.notify_all();
  reply_ok(res);
}

void Simulator::handle_join_answer(const httplib::Request& req, httplib::Response& res,
                                   Call& call) {
  bool clean = true;
  // The raw query is parsed here so that its encoding, including that of msg, can be checked for
  // cleanliness.
  Form q = parse_form(raw_query(req), clean, false);
  std::lock_guard lock(mutex_);
  std::string why;
  if (!channel_ok_locked(value_or_empty(q, "clientid"), value_or_empty(q, "psessionid"), call, why))
    return reply_retcode(res, 103);
  if (!clean) call.violate("msg is not cleanly URL-encoded");
  std::string gid = value_or_empty(q, "group_uin"), req_uin = value_or_empty(q, "req_uin");
  std::string op = value_or_empty(q, "op_type");
  Group* group = world_.group_by_gid(gid);
  if (!group) call.violate("group_uin " + gid + " is not a group of the account");
  // An unknown group is only a violation, but a bad op_type ends the request before anything is
  // recorded.
  if (op != "2" && op != "3") {
    call.violate("op_type must be 2 (accept) or 3 (refuse)");
    return reply_retcode(res, 100);
  }
  nlohmann::json answer;
  answer["group_uin"] = gid;
  answer["group"] = group ? group->number : "";
  answer["req_uin"] = req_uin;
  answer["req_qq"] = qq_of_uin_locked(req_uin);
  answer["accept"] = op == "2";
  answer["reason"] = value_or_empty(q, "msg");
  // Every valid answer is recorded, including refusals and repeated answers for the same
  // requester.
  join_answers_.push_back(answer);
  // Only an accept for a known group adds the requester, and only when the requester is not
  // already a member, so repeating an accept adds no one twice.
  if (group && op == "2" && !group->member_by_uin(req_uin))
    world_.add_member(*group,
                      {req_uin, qq_of_uin_locked(req_uin), nick_of_uin_locked(req_uin), ""});
  reply_ret0(res);
}

void Simulator::install_channel_routes(httplib::Server& server) {
  route(server, "POST", "/channel/login2", handler_for(&Simulator::handle_login2));
  // The poll is served for both GET and POST.
  route(server, "GET", "/channel/poll2", handler_for(&Simulator::handle_poll));
  route(server, "POST", "/channel/poll2", handler_for(&Simulator::handle_poll));
  for (const char* kind : {"buddy", "qun", "sess"}) {
    std::string k = kind;
    route(server, "POST", "/channel/send_" + k + "_msg2",
          [this, k](const httplib::Request& req, httplib::Response& res, Call& call) {
            handle_send(req, res, call, k);
          });
  }
  route(server, "GET", "/channel/get_gface_sig2", handler_for(&Simulator::handle_gface_sig));
  route(server, "GET", "/channel/get_c2cmsg_sig2", handler_for(&Simulator::handle_c2c_sig));
  route(server, "GET", "/channel/change_status2", handler_for(&Simulator::handle_change_status));
  route(server, "GET", "/channel/logout2", handler_for(&Simulator::handle_logout));
  route(server, "GET", "/channel/op_group_join_req", handler_for(&Simulator::handle_join_answer));
}

}  // namespace qqsim
