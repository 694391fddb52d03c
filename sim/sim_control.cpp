// The /sim/ control API used by tests and the demo.
#include "simulator_internal.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace qqsim {

// Builds the snapshot under mutex_, starting from the live world_ and adding the session fields
// and counters.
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
  // This is the number of queued events, not their contents.
  s["pending_events"] = events_.size();
  s["waiting_polls"] = waiting_polls_;
  // The listener may add its own keys. Because account is assigned afterwards, it replaces any
  // account key written by world_to_json or the listener.
  if (listener_) listener_->add_state_locked(s);
  s["account"] = {
      {"qq", world_.account.qq}, {"uin", world_.account.uin}, {"nick", world_.account.nick}};
  return s;
}

// ---------------------------------------------------------------------------------------------
// Control API

void Simulator::install_control_routes(httplib::Server& server) {
  auto parse_body = [](const httplib::Request& req) {
    // Passing allow_exceptions=false returns a discarded value instead of throwing parse_error,
    // which is then turned into invalid_argument.
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) throw std::invalid_argument("body is not valid JSON");
    return body;
  };
  auto send_json = [](httplib::Response& res, const nlohmann::json& body) {
    // The replace error handler substitutes invalid UTF-8 in strings instead of letting dump
    // throw, so stored raw text can still be returned; -1 gives compact output.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
  };
  control(server, "POST", "/sim/events",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            // inject accepts one object or an array. Every event is built before any is queued, so
            // one bad event leaves none queued.
            inject(parse_body(req));
            send_json(res, {{"ok", true}});
          });
  control(server, "POST", "/sim/poll-raw",
          [this, send_json](const httplib::Request& req, httplib::Response& res) {
            {
              std::lock_guard lock(mutex_);
              // The body is stored verbatim, with no JSON check.
              raw_polls_.push_back(req.body);
            }
            // Notifies outside the lock so that anything waiting on poll_wake_ wakes to see the
            // new entry.
            poll_wake_.notify_all();
            send_json(res, {{"ok", true}});
          });
  // ?since=N skips the first N records; /sim/requests?violations=1 keeps only violations.
  auto since_of = [](const httplib::Request& req) -> std::size_t {
    // A missing since means 0.
    if (!req.has_param("since")) return 0;
    const std::string text = req.get_param_value("since");
    // Only 1 to 18 digits are accepted, which keeps stoull within range. For example, "-1", "" and
    // "1e3" are rejected.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("since must be a record count");
    return std::stoull(text);
  };
  control(server, "GET", "/sim/sent",
          [this, send_json, since_of](const httplib::Request& req, httplib::Response& res) {
            // since_of runs before the lock, so a bad parameter throws without ever holding
            // mutex_.
            std::size_t since = since_of(req);
            nlohmann::json list = nlohmann::json::array();
            std::lock_guard lock(mutex_);
            // A since at or past the end gives an empty list.
            for (std::size_t i = since; i < sent_.size(); ++i) list.push_back(sent_[i]);
            send_json(res, list);
          });
  control(server, "GET", "/sim/requests",
          [this, send_json, since_of](const httplib::Request& req, httplib::Response& res) {
            std::size_t since = since_of(req);
            bool only_violations = req.get_param_value("violations") == "1";
            nlohmann::json list = nlohmann::json::array();
            std::lock_guard lock(mutex_);
            // requests_dropped_ counts records removed from the front, so since counts records
            // ever made. With 100 dropped and since=150, reading starts at index 50; a since below
            // 100 starts at index 0.
            std::size_t first = since > requests_dropped_ ? since - requests_dropped_ : 0;
            for (std::size_t i = first; i < requests_.size(); ++i) {
              // Records whose violation value is null are left out.
              if (only_violations && requests_[i]["violation"].is_null()) continue;
              list.push_back(requests_[i]);
            }
            send_json(res, list);
          });
  control(server, "GET", "/sim/state",
          [this, send_json](const httplib::Request&, httplib::Response& res) {
            // state() takes mutex_ itself, so this handler must not hold it.
            send_json(res, state());
          });
  control(server, "GET", "/sim/world",
          [this, send_json](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Reports initial_ rather than the live world_, and unlike state() its account
            // includes password and signature.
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
            // Returns both picture_code_ and check_code_.
            send_json(res, {{"code", picture_code_}, {"current", check_code_}});
          });
  control(server, "POST", "/sim/faults",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json body = parse_body(req);
            // The body may be a single fault or an array. Every entry is validated before the
            // lock, so one bad entry rejects the request and no fault is installed.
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
              // Defaults: count 1, delay_ms 0, retcode 0. Mode retcode must name its retcode
              // explicitly rather than rely on that 0.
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
            // A fault for a path replaces any existing one, and a later entry for the same path in
            // one request wins.
            for (auto& [path, fault] : parsed) faults_[path] = fault;
            send_json(res, {{"ok", true}});
          });
  // A channel session without the login exchange, for benchmarks and tests of later stages.
  control(server, "POST", "/sim/session",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json body = parse_body(req);
            if (!body.is_object()) throw std::invalid_argument("expected an object");
            // Both fields are optional, defaulting to clientid 1234567 and status online.
            std::string clientid = body.value("clientid", std::string("1234567"));
            std::string status = body.value("status", std::string("online"));
            bool known = false;
            // The status must match an entry of kStatusNames.
            for (const char* name : kStatusNames) known = known || status == name;
            if (!known) throw std::invalid_argument("unknown status \"" + status + "\"");
            std::lock_guard lock(mutex_);
            // Sets password_ok_ and a ptwebqq (keeping one already set) before
            // open_session_locked. The reply reads the members afterwards, so it returns the
            // values that call left.
            password_ok_ = true;
            if (ptwebqq_.empty()) ptwebqq_ = random_hex(64);
            open_session_locked(clientid, status);
            send_json(res, {{"clientid", clientid_},
                            {"psessionid", psessionid_},
                            {"vfwebqq", vfwebqq_},
                            {"ptwebqq", ptwebqq_}});
          });
  // The server ends the channel session: {"retcode":103|121, "expire_login":bool}.
  control(server, "POST", "/sim/drop-session",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            // An empty body is allowed and means retcode 121 with expire_login false.
            nlohmann::json body = req.body.empty() ? nlohmann::json::object() : parse_body(req);
            if (!body.is_object()) throw std::invalid_argument("expected an object");
            const nlohmann::json retcode = body.value("retcode", nlohmann::json(121));
            if (retcode != 103 && retcode != 121)
              throw std::invalid_argument("\"retcode\" must be 103 or 121");
            const nlohmann::json expire = body.value("expire_login", nlohmann::json(false));
            if (!expire.is_boolean())
              throw std::invalid_argument("\"expire_login\" must be true or false");
            std::lock_guard lock(mutex_);
            // Captured before the drop, so the reply says whether a signed-in session existed.
            const bool had_session = signed_in_;
            drop_session_locked(retcode.get<int>(), expire.get<bool>());
            send_json(res, {{"dropped", had_session}});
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
            // Stored as a bool; the earlier check rejects any other JSON type.
            needs_picture_code_ = body["needs_picture_code"];
            send_json(res, {{"ok", true}});
          });
  control(server, "POST", "/sim/update",
          [this, parse_body, send_json](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json body = parse_body(req);
            if (!body.is_object()) throw std::invalid_argument("expected an object");
            std::string version;
            std::string file;
            // Both fields are optional; an object with neither changes nothing but still answers
            // ok.
            bool has_version = body.contains("version"), has_size = body.contains("file_size");
            if (has_version) {
              if (!body["version"].is_string())
                throw std::invalid_argument("\"version\" must be a string");
              version = body["version"];
            }
            if (has_size) {
              // Negative and fractional sizes fail is_number_unsigned. The cap is 512ull << 20 =
              // 536870912 bytes.
              if (!body["file_size"].is_number_unsigned() ||
                  body["file_size"].get<std::uint64_t>() > (512ull << 20))
                throw std::invalid_argument("\"file_size\" must be a number up to 512 MiB");
              // The payload is generated before taking mutex_, so a large size doesn't block other
              // handlers while the bytes are made.
              file = pseudo_random_bytes(body["file_size"].get<std::size_t>(), 20260101);
            }
            std::lock_guard lock(mutex_);
            // Only the fields present in the body are replaced.
            if (has_version) update_version_ = version;
            if (has_size) update_file_ = std::move(file);
            send_json(res, {{"ok", true}});
          });
}

}  // namespace qqsim
