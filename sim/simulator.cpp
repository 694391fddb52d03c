#include "simulator.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace qqsim {
namespace {

constexpr std::size_t kMaxRequestsKept = 200000;
constexpr std::size_t kDefaultUpdateSize = 3 * 1024 * 1024;
constexpr std::uint64_t kReplyIp = 176882138;
const char* kStatusNames[] = {"online", "callme", "away", "busy", "silent", "hidden", "offline"};

using Form = std::vector<std::pair<std::string, std::string>>;

std::uint64_t num(const std::string& digits) {
  try {
    return std::stoull(digits);
  } catch (const std::exception&) {
    return 0;
  }
}

long long now_seconds() {
  return static_cast<long long>(std::time(nullptr));
}

// The raw query: everything after the first '?' of the request target.
std::string raw_query(const httplib::Request& req) {
  auto mark = req.target.find('?');
  return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

Form query_form(const httplib::Request& req) {
  bool ok = true;
  return parse_form(raw_query(req), ok, false);
}

std::string value_or_empty(const Form& form, const std::string& name) {
  const std::string* v = form_value(form, name);
  return v ? *v : std::string();
}

void reply_json(httplib::Response& res, const ojson& body) {
  res.set_content(dump_utf8(body), "text/plain; charset=utf-8");
}

void reply_retcode(httplib::Response& res, int retcode) {
  ojson body;
  body["retcode"] = retcode;
  body["errmsg"] = "";
  reply_json(res, body);
}

void reply_ok(httplib::Response& res) {
  reply_json(res, ojson{{"retcode", 0}, {"result", "ok"}});
}

void reply_ret0(httplib::Response& res) {
  ojson body;
  body["retcode"] = 0;
  body["result"] = ojson{{"ret", 0}};
  reply_json(res, body);
}

ojson font_element() {
  ojson style = ojson::array({0, 0, 0});
  ojson font;
  font["size"] = 10;
  font["color"] = "000000";
  font["style"] = style;
  font["name"] = "宋体";
  return ojson::array({"font", font});
}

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
  if (text.empty()) throw std::invalid_argument(std::string("missing \"") + key + "\"");
  return text;
}

// Joins the pieces of a sent content array into readable text.
std::string content_text(const nlohmann::json& pieces) {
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
      text += piece.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return text;
}

std::string picture_extension(const std::string& content_type) {
  auto slash = content_type.find('/');
  std::string ext =
      slash == std::string::npos ? "JPG" : upper_ascii(content_type.substr(slash + 1));
  if (ext == "JPEG") ext = "JPG";
  while (!ext.empty() && (ext.back() == '\r' || ext.back() == ' ')) ext.pop_back();
  return ext.empty() ? "JPG" : ext;
}

std::string mime_of(const std::string& name) {
  std::string upper = upper_ascii(name);
  if (upper.ends_with(".GIF")) return "image/gif";
  if (upper.ends_with(".PNG")) return "image/png";
  return "image/jpeg";
}

}  // namespace

// Violations are collected while a handler runs (often under the lock) and recorded after it.
struct Simulator::Call {
  std::size_t request_id = 0;
  std::string violation;
  void violate(const std::string& reason) {
    if (!violation.empty()) violation += "; ";
    violation += reason;
  }
};

Simulator::Simulator(World world, SimOptions options)
    : options_(options), initial_(std::move(world)) {
  std::lock_guard lock(mutex_);
  reset_locked();
  update_version_ = "V2.0";
  update_file_ = pseudo_random_bytes(kDefaultUpdateSize, 20260101);
  if (options_.chatter) chatter_thread_ = std::thread([this] { chatter_loop(); });
}

Simulator::~Simulator() {
  stop();
  if (chatter_thread_.joinable()) chatter_thread_.join();
}

void Simulator::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  poll_wake_.notify_all();
  chatter_wake_.notify_all();
}

void Simulator::reset_locked() {
  world_ = initial_;
  needs_picture_code_ = world_.needs_picture_code;
  check_code_.clear();
  check_token_.clear();
  picture_code_.clear();
  password_ok_ = false;
  ptwebqq_.clear();
  signed_in_ = false;
  clientid_.clear();
  psessionid_.clear();
  vfwebqq_.clear();
  status_ = "offline";
  signature_ = world_.account.signature;
  ++session_epoch_;
  events_.clear();
  raw_polls_.clear();
  sent_ = nlohmann::json::array();
  requests_.clear();
  requests_dropped_ = 0;
  join_answers_ = nlohmann::json::array();
  kicks_ = nlohmann::json::array();
  faults_.clear();
  gface_key_.clear();
  gface_sig_.clear();
  session_sigs_.clear();
  strangers_.clear();
  chatter_step_ = 0;
  poll_wake_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Plumbing

std::size_t Simulator::record_request(const httplib::Request& req) {
  nlohmann::json entry;
  entry["method"] = req.method;
  entry["path"] = req.path;
  entry["query"] = raw_query(req);
  entry["body"] = req.body;
  if (req.is_multipart_form_data()) {
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& [name, part] : req.files)
      parts.push_back({{"name", name},
                       {"filename", part.filename},
                       {"content_type", part.content_type},
                       {"size", part.content.size()}});
    entry["parts"] = parts;
  }
  entry["violation"] = nullptr;
  std::lock_guard lock(mutex_);
  entry["id"] = requests_dropped_ + requests_.size();
  requests_.push_back(std::move(entry));
  if (requests_.size() > kMaxRequestsKept) {
    requests_.pop_front();
    ++requests_dropped_;
  }
  return requests_dropped_ + requests_.size() - 1;
}

void Simulator::set_violation(std::size_t id, const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (id < requests_dropped_ || id - requests_dropped_ >= requests_.size()) return;
  requests_[id - requests_dropped_]["violation"] = reason;
}

bool Simulator::apply_fault(const httplib::Request& req, httplib::Response& res, Call&) {
  Fault fault;
  std::string account_qq;
  {
    std::lock_guard lock(mutex_);
    account_qq = world_.account.qq;
    auto it = faults_.find(req.path);
    if (it == faults_.end() || it->second.count <= 0) return false;
    fault = it->second;
    if (--it->second.count <= 0) faults_.erase(it);
  }
  if (fault.mode == "delay") {
    std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
    return false;
  }
  if (fault.mode == "empty") {
    res.set_content("", "text/plain");
  } else if (fault.mode == "garbage") {
    res.set_content(std::string("<html>\x01\xfe garbage ") + random_hex(16) + " }{][\"",
                    "text/html");
  } else if (fault.mode == "status500") {
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain");
  } else if (fault.mode == "close") {
    // Promise a body and then drop the connection without sending it.
    res.set_content_provider(64, "text/plain",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else if (fault.mode == "retcode") {
    if (req.path == "/login") {
      res.set_content("ptuiCB('" + std::to_string(fault.retcode) +
                          "','0','','0','登录失败，请稍后再试。', '" + account_qq + "');",
                      "application/x-javascript; charset=utf-8");
    } else if (req.path == "/check") {
      res.set_content("ptui_checkVC('" + std::to_string(fault.retcode) + "','','');",
                      "application/x-javascript");
    } else {
      ojson body;
      body["retcode"] = fault.retcode;
      if (fault.retcode == 116)
        body["p"] = random_hex(48);
      else if (fault.retcode == 121)
        body["t"] = "0";
      else
        body["errmsg"] = "";
      reply_json(res, body);
    }
  }
  return true;
}

void Simulator::route(httplib::Server& server, const char* method, const std::string& path,
                      Handler handler) {
  auto wrapped = [this, handler](const httplib::Request& req, httplib::Response& res) {
    Call call;
    call.request_id = record_request(req);
    try {
      if (!apply_fault(req, res, call)) handler(req, res, call);
    } catch (const std::exception& e) {
      call.violate(std::string("request could not be handled: ") + e.what());
      reply_retcode(res, 100);
    }
    if (!call.violation.empty()) set_violation(call.request_id, call.violation);
  };
  if (std::string(method) == "GET") {
    server.Get(path, wrapped);
    get_routes_[path] = wrapped;
  } else {
    server.Post(path, wrapped);
  }
}

void Simulator::control(httplib::Server& server, const char* method, const std::string& path,
                        std::function<void(const httplib::Request&, httplib::Response&)> handler) {
  auto wrapped = [handler](const httplib::Request& req, httplib::Response& res) {
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(std::string("bad control request: ") + e.what() + "\n", "text/plain");
    }
  };
  if (std::string(method) == "GET")
    server.Get(path, wrapped);
  else
    server.Post(path, wrapped);
}

bool Simulator::channel_ok_locked(const std::string& clientid, const std::string& psessionid,
                                  Call& call, std::string& why) {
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

bool Simulator::vfwebqq_ok_locked(const std::string& vfwebqq, Call& call) {
  if (vfwebqq_.empty()) {
    call.violate("vfwebqq used before a channel login");
    return false;
  }
  if (vfwebqq != vfwebqq_) {
    call.violate("vfwebqq does not match the session");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Login server

void Simulator::handle_check(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string uin = value_or_empty(q, "uin");
  if (uin.empty() || value_or_empty(q, "appid") != "1003903")
    call.violate("check without uin or appid 1003903");
  std::lock_guard lock(mutex_);
  std::string flag, value;
  if (needs_picture_code_) {
    flag = "1";
    check_token_ = random_hex(32);
    check_code_.clear();  // known once a picture has been served
    value = check_token_;
  } else {
    flag = "0";
    check_code_ = "!" + random_letters(3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    value = check_code_;
  }
  std::uint64_t number = num(uin);
  static const char* hex = "0123456789abcdef";
  std::string escaped;
  for (int shift = 56; shift >= 0; shift -= 8) {
    unsigned byte = (number >> shift) & 0xFF;
    escaped += "\\x";
    escaped += hex[byte >> 4];
    escaped += hex[byte & 15];
  }
  res.set_content("ptui_checkVC('" + flag + "','" + value + "', '" + escaped + "');",
                  "application/x-javascript");
}

void Simulator::handle_getimage(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string code = random_letters(4, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
  {
    std::lock_guard lock(mutex_);
    if (value_or_empty(q, "aid") != "1003903") call.violate("getimage without aid=1003903");
    if (!check_token_.empty() && value_or_empty(q, "vc_type") != check_token_)
      call.violate("vc_type is not the token of the last check");
    picture_code_ = code;
    check_code_ = code;
  }
  res.set_header("Set-Cookie", "verifysession=" + random_hex(64) + "; PATH=/;");
  res.set_content(render_text_png(code), "image/png");
}

void Simulator::handle_login(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string u = value_or_empty(q, "u"), p = value_or_empty(q, "p");
  std::string code = value_or_empty(q, "verifycode");
  std::lock_guard lock(mutex_);
  auto answer = [&](const std::string& result, const std::string& message) {
    res.set_content("ptuiCB('" + result + "','0','','0','" + message + "', '" + u + "');",
                    "application/x-javascript; charset=utf-8");
  };
  if (!form_value(q, "u") || !form_value(q, "p") || !form_value(q, "verifycode") ||
      value_or_empty(q, "aid") != "1003903") {
    call.violate("login query misses u, p, verifycode or aid=1003903");
  }
  if (check_code_.empty() || upper_ascii(code) != upper_ascii(check_code_)) {
    answer("4", "您输入的验证码不正确，请重新输入。");
    return;
  }
  if (u != world_.account.qq || p != login_digest(world_.password, code)) {
    answer("3", "您输入的帐号或密码不正确，请重新输入。");
    return;
  }
  check_code_.clear();  // a code is good for one login
  password_ok_ = true;
  ptwebqq_ = random_hex(64);
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = "ptlogin4.web2.qq.com";
  // No DOMAIN attribute: the real one (qq.com) would make a client on 127.0.0.1 drop them.
  const std::string tail = "; PATH=/;";
  res.set_header("Set-Cookie", "pt2gguin=o" +
                                   std::string(10 - std::min<std::size_t>(10, u.size()), '0') + u +
                                   "; EXPIRES=Fri, 02-Jan-2020 00:00:00 GMT" + tail);
  res.set_header("Set-Cookie", "uin=o" + u + tail);
  res.set_header("Set-Cookie",
                 "skey=@" + random_letters(9, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") + tail);
  res.set_header("Set-Cookie", "ETK=" + tail);
  res.set_header("Set-Cookie", "ptisp=ctc" + tail);
  res.set_header("Set-Cookie", "RK=" + random_letters(10, "abcdefghijklmnopqrstuvwxyz") + tail);
  res.set_header("Set-Cookie",
                 "ptcz=" + random_hex(64) + "; EXPIRES=Fri, 02-Jan-2020 00:00:00 GMT" + tail);
  res.set_header("Set-Cookie", "ptwebqq=" + ptwebqq_ + tail);
  res.set_content(
      "ptuiCB('0','0','http://" + host + "/check_sig?pttype=1&uin=" + u +
          "&service=login&nodirect=0&ptsig=" + random_hex(44) +
          "&s_url=http%3A%2F%2Fweb.qq.com%2Floginproxy.html%3Flogin2qq%3D1%26webqq_type%"
          "3D10&f_url=&ptlang=2052&ptredirect=100&aid=1003903&daid=164&j_later=0&low_"
          "login_hour=0&regmaster=0&pt_login_type=1&pt_aid=0&pt_aaid=0&pt_light=0','0',"
          "'登录成功！', '" +
          world_.account.nick + "');",
      "application/x-javascript; charset=utf-8");
}

// ---------------------------------------------------------------------------------------------
// Channel server

void Simulator::handle_login2(const httplib::Request& req, httplib::Response& res, Call& call) {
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
  if (value_or_empty(form, "clientid") != clientid)
    call.violate("form clientid differs from the clientid inside r");
  if (!password_ok_ || r["ptwebqq"] != ptwebqq_) {
    call.violate("ptwebqq is not the one the login server set");
    reply_retcode(res, 103);
    return;
  }
  bool known = false;
  for (const char* name : kStatusNames) known = known || status == name;
  if (!known) call.violate("unknown status \"" + status + "\"");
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
  vfwebqq_ = random_hex(80);
  psessionid_ = "8368046764001d636f6e6e7365727665725f77656271714031302e3133332e34312e3834000004" +
                random_hex(72) + vfwebqq_;
  ++session_epoch_;
  poll_wake_.notify_all();
}

void Simulator::handle_poll(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::unique_lock lock(mutex_);
  std::string why;
  if (value_or_empty(q, "key") != "0") call.violate("poll without key=0");
  if (!channel_ok_locked(value_or_empty(q, "clientid"), value_or_empty(q, "psessionid"), call,
                         why)) {
    if (signed_in_)
      reply_retcode(res, 103);
    else
      reply_json(res, ojson{{"retcode", 121}, {"t", "0"}});
    return;
  }
  std::uint64_t epoch = session_epoch_;
  ++waiting_polls_;
  poll_wake_.wait_for(lock, std::chrono::milliseconds(options_.poll_hold_ms), [&] {
    return stopping_ || !raw_polls_.empty() || !events_.empty() || epoch != session_epoch_;
  });
  --waiting_polls_;
  if (!raw_polls_.empty()) {
    res.set_content(raw_polls_.front(), "text/plain; charset=utf-8");
    raw_polls_.pop_front();
    return;
  }
  if (epoch != session_epoch_ || stopping_) {
    reply_json(res, ojson{{"retcode", 121}, {"t", "0"}});
    return;
  }
  if (events_.empty()) {
    reply_json(res, ojson{{"retcode", 102}, {"errmsg", ""}});
    return;
  }
  ojson result = ojson::array();
  bool kicked = false;
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    kicked = kicked || (*it)["poll_type"] == "kick_message";
    result.push_back(std::move(*it));
  }
  events_.clear();
  if (kicked) {
    signed_in_ = false;
    status_ = "offline";
    ++session_epoch_;
  }
  ojson body;
  body["retcode"] = 0;
  body["result"] = std::move(result);
  res.set_content(dump_escaped(body), "text/plain; charset=utf-8");
}

void Simulator::handle_send(const httplib::Request& req, httplib::Response& res, Call& call,
                            const std::string& kind) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  const std::string* r_text = form_value(form, "r");
  nlohmann::json r = nlohmann::json::parse(r_text ? *r_text : std::string(), nullptr, false);
  std::lock_guard lock(mutex_);
  auto refuse = [&](const std::string& why) {
    call.violate(why);
    reply_retcode(res, 100);
  };
  if (!clean) call.violate("body is not cleanly URL-encoded");
  if (!r_text) return refuse("body has no r field");
  if (r.is_discarded() || !r.is_object()) return refuse("r is not valid JSON");
  bool picture = false;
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
  if (r.size() != members.size()) call.violate("r holds members the protocol does not know");
  std::string why;
  if (!channel_ok_locked(r["clientid"], r["psessionid"], call, why)) return reply_retcode(res, 103);
  if (value_or_empty(form, "clientid") != clientid_ ||
      value_or_empty(form, "psessionid") != psessionid_)
    call.violate("form fields clientid/psessionid differ from the session");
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
      std::string name = piece.back().is_string() ? piece.back().get<std::string>() : "";
      bool found = false;
      for (const auto& pic : world_.pictures) found = found || pic.name == name;
      if (!found) call.violate("picture \"" + name + "\" is not on the server");
    }
  }
  nlohmann::json record;
  record["path"] = req.path;
  record["to"] = nullptr;
  record["group_code"] = nullptr;
  if (kind == "qun") {
    std::string gid = r["group_uin"].dump();
    record["to"] = gid;
    const Group* group = world_.group_by_gid(gid);
    if (!group) call.violate("group_uin " + gid + " is not a group of the account");
    if (picture) {
      record["group_code"] = r["group_code"].dump();
      if (group && group->code != record["group_code"])
        call.violate("group_code does not belong to group_uin");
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
      if (sig == session_sigs_.end() || r["group_sig"] != sig->second)
        call.violate("group_sig is not the one get_c2cmsg_sig2 gave for " + to);
      if (r["service_type"] != 0) call.violate("service_type must be 0");
    }
    if (kind != "qun" && r["face"] != 561) call.violate("face must be 561");
  }
  record["text"] = content_text(pieces);
  record["content"] = pieces;
  record["font"] = font[1];
  record["msg_id"] = r["msg_id"];
  sent_.push_back(std::move(record));
  reply_ok(res);
}

void Simulator::handle_gface_sig(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  std::string why;
  if (!channel_ok_locked(value_or_empty(q, "clientid"), value_or_empty(q, "psessionid"), call, why))
    return reply_retcode(res, 103);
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
  signed_in_ = false;
  status_ = "offline";
  ++session_epoch_;
  poll_wake_.notify_all();
  reply_ok(res);
}

void Simulator::handle_join_answer(const httplib::Request& req, httplib::Response& res,
                                   Call& call) {
  bool clean = true;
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
  join_answers_.push_back(answer);
  if (group && op == "2") {
    bool present = false;
    for (const auto& m : group->members) present = present || m.uin == req_uin;
    if (!present)
      group->members.push_back(
          {req_uin, qq_of_uin_locked(req_uin), nick_of_uin_locked(req_uin), std::string()});
  }
  reply_ret0(res);
}

// ---------------------------------------------------------------------------------------------
// Service API server

std::string Simulator::qq_of_uin_locked(const std::string& uin) {
  if (const Person* p = world_.person_by_uin(uin)) return p->qq;
  auto it = strangers_.find(uin);
  if (it != strangers_.end()) return it->second.qq;
  return std::to_string(stable_number("qq:" + uin, 10000000ull, 900000000ull));
}

std::string Simulator::nick_of_uin_locked(const std::string& uin) {
  if (const Person* p = world_.person_by_uin(uin)) return p->nick;
  auto it = strangers_.find(uin);
  if (it != strangers_.end()) return it->second.nick;
  return "路人" + std::to_string(stable_number("nick:" + uin, 1000, 9000));
}

void Simulator::handle_friends(const httplib::Request& req, httplib::Response& res, Call& call) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  nlohmann::json r = nlohmann::json::parse(value_or_empty(form, "r"), nullptr, false);
  std::lock_guard lock(mutex_);
  if (r.is_discarded() || !r.is_object() || !r.contains("h") || !r["vfwebqq"].is_string()) {
    call.violate("r is not {\"h\":...,\"vfwebqq\":...}");
    return reply_retcode(res, 100);
  }
  if (!vfwebqq_ok_locked(r["vfwebqq"], call)) return reply_retcode(res, 100000);
  ojson friends = ojson::array(), vipinfo = ojson::array(), info = ojson::array();
  for (const auto& f : world_.friends) {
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
  result["categories"] = ojson::array({category});
  result["vipinfo"] = vipinfo;
  result["info"] = info;
  reply_json(res, ojson{{"retcode", 0}, {"result", result}});
}

void Simulator::handle_groups(const httplib::Request& req, httplib::Response& res, Call& call) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  nlohmann::json r = nlohmann::json::parse(value_or_empty(form, "r"), nullptr, false);
  std::lock_guard lock(mutex_);
  if (r.is_discarded() || !r.is_object() || !r["vfwebqq"].is_string()) {
    call.violate("r is not {\"vfwebqq\":...}");
    return reply_retcode(res, 100);
  }
  if (!vfwebqq_ok_locked(r["vfwebqq"], call)) return reply_retcode(res, 100000);
  ojson masks = ojson::array({ojson{{"gid", 1000}, {"mask", 0}}}), names = ojson::array();
  for (const auto& g : world_.groups) {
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

void Simulator::handle_friend_uin(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::lock_guard lock(mutex_);
  if (!vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call)) return reply_retcode(res, 100000);
  std::string tuin = value_or_empty(q, "tuin"), type = value_or_empty(q, "type");
  if (tuin.empty() || tuin.find_first_not_of("0123456789") != std::string::npos) {
    call.violate("tuin is not a number");
    return reply_retcode(res, 100);
  }
  if (type != "1" && type != "4") call.violate("type must be 1 or 4");
  ojson result;
  result["uiuin"] = "";
  result["account"] = num(qq_of_uin_locked(tuin));
  result["uin"] = num(tuin);
  reply_json(res, ojson{{"retcode", 0}, {"result", result}});
}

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
  std::string code = r["gcode"].dump();
  auto& groups = world_.groups;
  auto it =
      std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.code == code; });
  if (it == groups.end()) {
    call.violate("gcode " + code + " is not a group of the account");
    return reply_retcode(res, 100);
  }
  groups.erase(it);
  reply_ret0(res);
}

void Simulator::handle_delete_friend(const httplib::Request& req, httplib::Response& res,
                                     Call& call) {
  bool clean = true;
  Form form = parse_form(req.body, clean);
  std::lock_guard lock(mutex_);
  if (!vfwebqq_ok_locked(value_or_empty(form, "vfwebqq"), call)) return reply_retcode(res, 100000);
  std::string tuin = value_or_empty(form, "tuin"), del_type = value_or_empty(form, "delType");
  if (del_type != "1" && del_type != "2") call.violate("delType must be 1 or 2");
  auto& friends = world_.friends;
  auto it =
      std::find_if(friends.begin(), friends.end(), [&](const Person& f) { return f.uin == tuin; });
  if (it == friends.end()) {
    call.violate("tuin " + tuin + " is not a friend");
    return reply_retcode(res, 100);
  }
  friends.erase(it);
  reply_ret0(res);
}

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
  if (!clean) call.violate("body is not cleanly URL-encoded");
  if (r.is_discarded() || !r.is_object() || !r["nlk"].is_string() || !r["vfwebqq"].is_string()) {
    call.violate("r is not {\"nlk\":...,\"vfwebqq\":...} valid JSON");
    return reply_retcode(res, 100);
  }
  if (!vfwebqq_ok_locked(r["vfwebqq"], call)) return reply_retcode(res, 100000);
  signature_ = r["nlk"];
  reply_ret0(res);
}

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

// ---------------------------------------------------------------------------------------------
// Face, group administration, web client and upload servers

void Simulator::handle_getface(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string uin = value_or_empty(q, "uin");
  {
    std::lock_guard lock(mutex_);
    vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call);
  }
  res.set_content(solid_png("face:" + uin, 40, 40), "image/png");
}

void Simulator::handle_air(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  bool clean = true;
  Form body = parse_form(req.body, clean);
  std::lock_guard lock(mutex_);
  if (value_or_empty(q, "w") != "a" || value_or_empty(q, "c") != "admin" ||
      value_or_empty(q, "a") != "member" || value_or_empty(body, "m") != "bdu") {
    call.violate("kick request is not w=a&c=admin&a=member with m=bdu");
  }
  std::string number = value_or_empty(q, "g");
  std::string ul = value_or_empty(body, "ul");
  if (!ul.empty() && ul.back() == ',') ul.pop_back();
  Group* group = world_.group_by_number(number);
  nlohmann::json kick{{"group", number}, {"qq", ul}, {"removed", false}};
  if (!group) {
    call.violate("group number " + number + " is not a group of the account");
  } else {
    auto& m = group->members;
    auto it = std::find_if(m.begin(), m.end(), [&](const Person& p) { return p.qq == ul; });
    if (it != m.end()) {
      m.erase(it);
      kick["removed"] = true;
    }
  }
  kicks_.push_back(kick);
  res.set_content("{\"c\":0,\"ec\":0,\"em\":\"\"}", "text/plain; charset=utf-8");
}

void Simulator::handle_webqq_app(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string cmd = value_or_empty(q, "cmd");
  std::lock_guard lock(mutex_);
  if (cmd == "2") {
    std::string name = value_or_empty(q, "bd");
    for (const auto& pic : world_.pictures) {
      if (pic.name == name) return res.set_content(pic.bytes, mime_of(name).c_str());
    }
    call.violate("no picture named \"" + name + "\"");
    res.status = 404;
    return res.set_content("", "text/plain");
  }
  if (cmd != "1" && cmd.rfind("1?", 0) != 0) {
    call.violate("unknown cmd \"" + cmd + "\"");
    return res.set_content("var custom_face={\"ret\":\"1\",data:[]};", "application/x-javascript");
  }
  if (!vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call))
    return res.set_content("var custom_face={\"ret\":\"100000\",data:[]};",
                           "application/x-javascript");
  std::string list;
  for (const auto& pic : world_.pictures) {
    if (!list.empty()) list += ",";
    list += "[\"" + pic.name + "\"," + std::to_string(pic.time) + "," +
            std::to_string(pic.bytes.size()) + "]";
  }
  res.set_content("var custom_face={\"ret\":\"0\",data:[" + list + "]};",
                  "application/x-javascript");
}

void Simulator::handle_cface_upload(const httplib::Request& req, httplib::Response& res,
                                    Call& call) {
  auto fail = [&](const std::string& why) {
    call.violate(why);
    res.set_content(
        "<head><script type=\"text/javascript\">document.domain='qq.com';parent."
        "EQQ.View.ChatBox.uploadCustomFaceCallback({'ret':1,'msg':'error'});"
        "</script></head><body></body>",
        "text/html");
  };
  // cpp-httplib has already split the multipart body into its parts.
  if (!req.is_multipart_form_data()) return fail("upload without a multipart/form-data body");
  if (!req.has_file("custom_face")) return fail("no custom_face part");
  const auto face = req.get_file_value("custom_face");
  std::string picture = face.content, picture_type = face.content_type;
  std::string callback = req.has_file("f") ? req.get_file_value("f").content : std::string();
  if (face.filename != "pic") call.violate("custom_face part without filename=\"pic\"");
  if (picture.empty()) return fail("no custom_face part");
  if (callback != "EQQ.View.ChatBox.uploadCustomFaceCallback")
    call.violate("part f is not the callback name");
  std::string name = md5_upper_hex(picture) + "." + picture_extension(picture_type);
  std::lock_guard lock(mutex_);
  bool exists = false;
  for (const auto& pic : world_.pictures) exists = exists || pic.name == name;
  if (!exists) world_.pictures.push_back({name, now_seconds(), picture});
  res.set_content(
      "<head><script type=\"text/javascript\">document.domain='qq.com';parent."
      "EQQ.View.ChatBox.uploadCustomFaceCallback({'ret':" +
          std::string(exists ? "4" : "0") + ",'msg':'" + name + (exists ? " -7001" : "") +
          "'});</script></head><body></body>",
      "text/html");
}

// ---------------------------------------------------------------------------------------------
// Events

Person Simulator::resolve_qq_locked(const std::string& qq) {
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
  if (!event.is_object()) throw std::invalid_argument("an event must be a JSON object");
  std::string type = event.value("type", "");
  ojson value;
  auto head = [&](const std::string& from_uin, int msg_type) {
    value["msg_id"] = next_msg_id_++;
    value["from_uin"] = num(from_uin);
    value["to_uin"] = num(world_.account.uin);
    value["msg_id2"] = stable_number(std::to_string(next_msg_id_), 100000, 900000);
    value["msg_type"] = msg_type;
    value["reply_ip"] = kReplyIp;
  };
  auto content = [&]() {
    ojson array = ojson::array({font_element()});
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
    head(from.uin, 9);
  } else if (type == "input_notify") {
    Person from = resolve_qq_locked(required_id(event, "from_qq"));
    head(from.uin, 121);
    value["reply_ip"] = 4294967295u;
  } else if (type == "buddies_status_change") {
    Person from = resolve_qq_locked(required_id(event, "from_qq"));
    value["uin"] = num(from.uin);
    value["status"] = event.value("status", std::string("online"));
    value["client_type"] = 21;
  } else if (type == "kick_message") {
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
      bool present = false;
      for (const auto& m : group.members) present = present || m.uin == member.uin;
      if (!present) group.members.push_back(member);
    } else if (msg_type == 34) {
      common("group_leave");
      value["op_type"] = op_type;
      value["old_member"] = num(member.uin);
      value["t_old_member"] = marker;
      if (op_type == 3) admin();
      auto& m = group.members;
      m.erase(
          std::remove_if(m.begin(), m.end(), [&](const Person& p) { return p.uin == member.uin; }),
          m.end());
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
  std::vector<ojson> built;
  if (events.is_array()) {
    for (const auto& e : events) built.push_back(build_event_locked(e));
  } else {
    built.push_back(build_event_locked(events));
  }
  for (auto& e : built) events_.push_back(std::move(e));
  poll_wake_.notify_all();
}

void Simulator::inject(const nlohmann::json& events) {
  std::lock_guard lock(mutex_);
  inject_locked(events);
}

nlohmann::json Simulator::state() {
  std::lock_guard lock(mutex_);
  nlohmann::json s = world_to_json(world_);
  s["signed_in"] = signed_in_;
  s["status"] = status_;
  s["signature"] = signature_;
  s["clientid"] = clientid_;
  s["psessionid"] = psessionid_;
  s["vfwebqq"] = vfwebqq_;
  s["ptwebqq"] = ptwebqq_;
  s["needs_picture_code"] = needs_picture_code_;
  s["join_answers"] = join_answers_;
  s["kicks"] = kicks_;
  s["pending_events"] = events_.size();
  s["waiting_polls"] = waiting_polls_;
  s["account"] = {
      {"qq", world_.account.qq}, {"uin", world_.account.uin}, {"nick", world_.account.nick}};
  return s;
}

void Simulator::chatter_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    chatter_wake_.wait_for(lock, std::chrono::milliseconds(options_.chatter_interval_ms),
                           [&] { return stopping_; });
    if (stopping_) break;
    if (!signed_in_ || status_ == "offline" || world_.friends.empty() || world_.groups.empty())
      continue;
    const auto& friends = world_.friends;
    const Group& g0 = world_.groups.front();
    const Group& g1 = world_.groups.size() > 1 ? world_.groups[1] : g0;
    auto friend_qq = [&](std::size_t i) { return friends[i % friends.size()].qq; };
    auto member_qq = [&](const Group& g) {
      for (const auto& m : g.members)
        if (m.qq != world_.account.qq) return m.qq;
      return friend_qq(0);
    };
    std::vector<nlohmann::json> script = {
        {{"type", "message"}, {"from_qq", friend_qq(0)}, {"text", "你好"}},
        {{"type", "group_message"},
         {"group", g0.number},
         {"from_qq", member_qq(g0)},
         {"text", "大家好，今天天气怎么样？"}},
        {{"type", "message"}, {"from_qq", friend_qq(1)}, {"text", "@功能"}},
        {{"type", "message"}, {"from_qq", friend_qq(2)}, {"text", "@问：你是谁 答：我是机器人"}},
        {{"type", "message"}, {"from_qq", friend_qq(3)}, {"text", "你是谁"}},
        {{"type", "shake_message"}, {"from_qq", friend_qq(4)}},
        {{"type", "group_message"},
         {"group", g0.number},
         {"from_qq", member_qq(g0)},
         {"text", "帮助"}},
        {{"type", "message"},
         {"from_qq", friend_qq(5)},
         {"content",
          nlohmann::json::array({"天气不错", nlohmann::json::array({"face", 14}), " "})}},
        {{"type", "sys_g_msg"},
         {"group", g0.number},
         {"msg_type", 33},
         {"op_type", 3},
         {"member_qq", "30086001"}},
        {{"type", "sys_g_msg"},
         {"group", g1.number},
         {"msg_type", 35},
         {"op_type", 0},
         {"member_qq", "30086002"},
         {"msg", "我想加群"}},
        {{"type", "sess_message"},
         {"group", g1.number},
         {"from_qq", member_qq(g1)},
         {"text", "你好，在吗？"}},
        {{"type", "message"}, {"from_qq", friend_qq(6)}, {"text", "谢谢🌹"}},
    };
    try {
      inject_locked(script[chatter_step_++ % script.size()]);
    } catch (const std::exception&) {
      // A world without the script's people: skip the line.
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Routes

void Simulator::install(httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(160); };
  // Replies go out at once: with Nagle's algorithm a reply written in two pieces on a kept-alive
  // connection waits for the client's delayed acknowledgement (about 40 ms per request).
  server.set_tcp_nodelay(true);
  // The web client server's picture list is asked for with a second '?' in the query
  // ("cmd=1?t=..."), which cpp-httplib refuses as a malformed request line before routing.
  // Its error handler still sees the target: answer such GETs here, then close the connection
  // (the request's headers were left unread).
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 404 && req.path.rfind("/sim/", 0) != 0) {
          set_violation(record_request(req), "no such path on the simulated servers");
          return httplib::Server::HandlerResponse::Unhandled;
        }
        auto mark = req.target.find('?');
        if (res.status != 400 || req.method != "GET" || mark == std::string::npos ||
            req.target.find('?', mark + 1) == std::string::npos)
          return httplib::Server::HandlerResponse::Unhandled;
        auto route = get_routes_.find(req.target.substr(0, mark));
        if (mark == std::string::npos || route == get_routes_.end())
          return httplib::Server::HandlerResponse::Unhandled;
        httplib::Request copy = req;
        copy.path = route->first;
        res.status = 200;
        route->second(copy, res);
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);  // a held poll's reply must not wait for a delayed ACK
  auto bind = [this](auto method) {
    return [this, method](const httplib::Request& req, httplib::Response& res, Call& call) {
      (this->*method)(req, res, call);
    };
  };
  route(server, "GET", "/check", bind(&Simulator::handle_check));
  route(server, "GET", "/getimage", bind(&Simulator::handle_getimage));
  route(server, "GET", "/login", bind(&Simulator::handle_login));
  route(server, "POST", "/channel/login2", bind(&Simulator::handle_login2));
  route(server, "GET", "/channel/poll2", bind(&Simulator::handle_poll));
  route(server, "POST", "/channel/poll2", bind(&Simulator::handle_poll));
  for (const char* kind : {"buddy", "qun", "sess"}) {
    std::string k = kind;
    route(server, "POST", "/channel/send_" + k + "_msg2",
          [this, k](const httplib::Request& req, httplib::Response& res, Call& call) {
            handle_send(req, res, call, k);
          });
  }
  route(server, "GET", "/channel/get_gface_sig2", bind(&Simulator::handle_gface_sig));
  route(server, "GET", "/channel/get_c2cmsg_sig2", bind(&Simulator::handle_c2c_sig));
  route(server, "GET", "/channel/change_status2", bind(&Simulator::handle_change_status));
  route(server, "GET", "/channel/logout2", bind(&Simulator::handle_logout));
  route(server, "GET", "/channel/op_group_join_req", bind(&Simulator::handle_join_answer));
  route(server, "POST", "/api/get_user_friends2", bind(&Simulator::handle_friends));
  route(server, "POST", "/api/get_group_name_list_mask2", bind(&Simulator::handle_groups));
  route(server, "GET", "/api/get_friend_uin2", bind(&Simulator::handle_friend_uin));
  route(server, "GET", "/api/get_stranger_info2", bind(&Simulator::handle_stranger_info));
  route(server, "GET", "/api/get_group_info_ext2", bind(&Simulator::handle_group_info));
  route(server, "POST", "/api/quit_group2", bind(&Simulator::handle_quit_group));
  route(server, "POST", "/api/delete_friend", bind(&Simulator::handle_delete_friend));
  route(server, "GET", "/api/get_single_long_nick2", bind(&Simulator::handle_get_long_nick));
  route(server, "POST", "/api/set_long_nick2", bind(&Simulator::handle_set_long_nick));
  route(server, "GET", "/api/get_friend_info2", bind(&Simulator::handle_friend_info));
  route(server, "GET", "/cgi/svr/face/getface", bind(&Simulator::handle_getface));
  route(server, "POST", "/air/", bind(&Simulator::handle_air));
  route(server, "GET", "/cgi-bin/webqq_app/", bind(&Simulator::handle_webqq_app));
  route(server, "POST", "/cgi-bin/cface_upload", bind(&Simulator::handle_cface_upload));
  route(server, "GET", "/update/version.txt",
        [this](const httplib::Request&, httplib::Response& res, Call&) {
          std::lock_guard lock(mutex_);
          res.set_content(update_version_, "text/plain");
        });
  route(server, "GET", "/update/NovrelQQ.bin",
        [this](const httplib::Request&, httplib::Response& res, Call&) {
          std::string file;
          {
            std::lock_guard lock(mutex_);
            file = update_file_;
          }
          res.set_header("Accept-Ranges", "bytes");
          res.set_content(std::move(file), "application/octet-stream");
        });

  // Control API.
  auto parse_body = [](const httplib::Request& req) {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) throw std::invalid_argument("body is not valid JSON");
    return body;
  };
  auto send_json = [](httplib::Response& res, const nlohmann::json& body) {
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
  };
  control(server, "POST", "/sim/events",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            inject(parse_body(req));
            send_json(res, {{"ok", true}});
          });
  control(server, "POST", "/sim/poll-raw",
          [this, send_json](const httplib::Request& req, httplib::Response& res) {
            {
              std::lock_guard lock(mutex_);
              raw_polls_.push_back(req.body);
            }
            poll_wake_.notify_all();
            send_json(res, {{"ok", true}});
          });
  // ?since=N skips the first N records; /sim/requests?violations=1 keeps only violations.
  auto since_of = [](const httplib::Request& req) -> std::size_t {
    if (!req.has_param("since")) return 0;
    const std::string text = req.get_param_value("since");
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("since must be a record count");
    return std::stoull(text);
  };
  control(server, "GET", "/sim/sent",
          [this, send_json, since_of](const httplib::Request& req, httplib::Response& res) {
            std::size_t since = since_of(req);
            nlohmann::json list = nlohmann::json::array();
            std::lock_guard lock(mutex_);
            for (std::size_t i = since; i < sent_.size(); ++i) list.push_back(sent_[i]);
            send_json(res, list);
          });
  control(server, "GET", "/sim/requests",
          [this, send_json, since_of](const httplib::Request& req, httplib::Response& res) {
            std::size_t since = since_of(req);
            bool only_violations = req.get_param_value("violations") == "1";
            nlohmann::json list = nlohmann::json::array();
            std::lock_guard lock(mutex_);
            std::size_t first = since > requests_dropped_ ? since - requests_dropped_ : 0;
            for (std::size_t i = first; i < requests_.size(); ++i) {
              if (only_violations && requests_[i]["violation"].is_null()) continue;
              list.push_back(requests_[i]);
            }
            send_json(res, list);
          });
  control(server, "GET", "/sim/state",
          [this, send_json](const httplib::Request&, httplib::Response& res) {
            send_json(res, state());
          });
  control(server, "GET", "/sim/world",
          [this, send_json](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            nlohmann::json w = world_to_json(initial_);
            w["account"] = {{"qq", initial_.account.qq},
                            {"uin", initial_.account.uin},
                            {"nick", initial_.account.nick},
                            {"password", initial_.password},
                            {"signature", initial_.account.signature}};
            send_json(res, w);
          });
  control(server, "GET", "/sim/verify-code",
          [this, send_json](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            send_json(res, {{"code", picture_code_}, {"current", check_code_}});
          });
  control(server, "POST", "/sim/faults",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json body = parse_body(req);
            nlohmann::json list = body.is_array() ? body : nlohmann::json::array({body});
            std::vector<std::pair<std::string, Fault>> parsed;
            for (const auto& f : list) {
              if (!f.is_object() || !f.contains("path") || !f["path"].is_string())
                throw std::invalid_argument("a fault needs a \"path\"");
              Fault fault;
              fault.mode = f.value("mode", "");
              static const std::vector<std::string> modes = {"empty", "garbage",   "delay",
                                                             "close", "status500", "retcode"};
              if (std::find(modes.begin(), modes.end(), fault.mode) == modes.end())
                throw std::invalid_argument(
                    "mode must be empty, garbage, delay, close, status500 or retcode");
              fault.count = f.value("count", 1);
              fault.delay_ms = f.value("delay_ms", 0);
              fault.retcode = f.value("retcode", 0);
              if (fault.count < 0 || fault.delay_ms < 0)
                throw std::invalid_argument("count and delay_ms must not be negative");
              if (fault.mode == "retcode" && !f.contains("retcode"))
                throw std::invalid_argument("mode retcode needs \"retcode\"");
              parsed.emplace_back(f["path"].get<std::string>(), fault);
            }
            std::lock_guard lock(mutex_);
            for (auto& [path, fault] : parsed) faults_[path] = fault;
            send_json(res, {{"ok", true}});
          });
  // A channel session without the login exchange, for benchmarks and tests of later stages.
  control(server, "POST", "/sim/session",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json body = parse_body(req);
            if (!body.is_object()) throw std::invalid_argument("expected an object");
            std::string clientid = body.value("clientid", std::string("1234567"));
            std::string status = body.value("status", std::string("online"));
            bool known = false;
            for (const char* name : kStatusNames) known = known || status == name;
            if (!known) throw std::invalid_argument("unknown status \"" + status + "\"");
            std::lock_guard lock(mutex_);
            password_ok_ = true;
            if (ptwebqq_.empty()) ptwebqq_ = random_hex(64);
            open_session_locked(clientid, status);
            send_json(res, {{"clientid", clientid_},
                            {"psessionid", psessionid_},
                            {"vfwebqq", vfwebqq_},
                            {"ptwebqq", ptwebqq_}});
          });
  control(server, "POST", "/sim/reset",
          [this, send_json](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            reset_locked();
            send_json(res, {{"ok", true}});
          });
  control(server, "POST", "/sim/world-option",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json body = parse_body(req);
            if (!body.is_object() || !body.contains("needs_picture_code") ||
                !body["needs_picture_code"].is_boolean())
              throw std::invalid_argument("expected {\"needs_picture_code\":true|false}");
            std::lock_guard lock(mutex_);
            needs_picture_code_ = body["needs_picture_code"];
            send_json(res, {{"ok", true}});
          });
  control(server, "POST", "/sim/update",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json body = parse_body(req);
            if (!body.is_object()) throw std::invalid_argument("expected an object");
            std::string version;
            std::string file;
            bool has_version = body.contains("version"), has_size = body.contains("file_size");
            if (has_version) {
              if (!body["version"].is_string())
                throw std::invalid_argument("\"version\" must be a string");
              version = body["version"];
            }
            if (has_size) {
              if (!body["file_size"].is_number_unsigned() ||
                  body["file_size"].get<std::uint64_t>() > (512ull << 20))
                throw std::invalid_argument("\"file_size\" must be a number up to 512 MiB");
              file = pseudo_random_bytes(body["file_size"].get<std::size_t>(), 20260101);
            }
            std::lock_guard lock(mutex_);
            if (has_version) update_version_ = version;
            if (has_size) update_file_ = std::move(file);
            send_json(res, {{"ok", true}});
          });
}

}  // namespace qqsim
