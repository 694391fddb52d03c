// Pieces shared by the files of qqsim::Simulator: the per-request record and reply helpers.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "simulator.h"

namespace qqsim {

inline constexpr const char* kStatusNames[] = {"online", "callme", "away",   "busy",
                                               "silent", "hidden", "offline"};

using Form = std::vector<std::pair<std::string, std::string>>;

inline std::uint64_t num(const std::string& digits) {
  try {
    return std::stoull(digits);
  } catch (const std::exception&) {
    return 0;
  }
}

inline long long now_seconds() {
  return static_cast<long long>(std::time(nullptr));
}

// The raw query: everything after the first '?' of the request target.
inline std::string raw_query(const httplib::Request& req) {
  auto mark = req.target.find('?');
  return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

inline Form query_form(const httplib::Request& req) {
  bool ok = true;
  return parse_form(raw_query(req), ok, false);
}

inline std::string value_or_empty(const Form& form, const std::string& name) {
  const std::string* v = form_value(form, name);
  return v ? *v : std::string();
}

inline void reply_json(httplib::Response& res, const ojson& body) {
  res.set_content(dump_utf8(body), "text/plain; charset=utf-8");
}

inline void reply_retcode(httplib::Response& res, int retcode) {
  ojson body;
  body["retcode"] = retcode;
  body["errmsg"] = "";
  reply_json(res, body);
}

inline void reply_ok(httplib::Response& res) {
  reply_json(res, ojson{{"retcode", 0}, {"result", "ok"}});
}

inline void reply_ret0(httplib::Response& res) {
  ojson body;
  body["retcode"] = 0;
  body["result"] = ojson{{"ret", 0}};
  reply_json(res, body);
}

// Violations are collected while a handler runs (often under the lock) and recorded after it.
struct Simulator::Call {
  std::size_t request_id = 0;
  std::string violation;
  void violate(const std::string& reason) {
    if (!violation.empty()) violation += "; ";
    violation += reason;
  }
};

}  // namespace qqsim
