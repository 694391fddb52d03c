// What one transfer sends, worked out from a request before it reaches the network thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/web_client.h"

namespace novrel {

// Where a request URL points: "http://" (or "https://") is optional, the host name is
// lower-cased, a missing or non-numeric port means the scheme's default, and the object
// (path and query) is "/" when the URL has none.
struct UrlTarget {
  bool secure = false;
  std::string host;
  int port = 80;
  std::string object = "/";

  std::string to_url() const;
};

// nullopt when the port does not fit a TCP port number.
std::optional<UrlTarget> split_request_url(std::string_view url);

// Letter case ignored for ASCII only.
bool contains_ignoring_case(std::string_view text, std::string_view needle);

struct TransferPlan {
  std::string url;   // rebuilt from the split
  std::string host;  // lower-cased host name of the request URL
  std::string verb;  // the request line's verb as it goes out
  bool sends_body = false;
  std::string body;
  std::vector<std::string> headers;       // header lines without their CR LF
  std::vector<std::string> body_headers;  // added only while the body is sent
  std::string cookie_text;                // sent as the Cookie header when not empty
  bool use_cookie_store = true;
  bool share_received_cookies = false;
  std::string proxy;  // empty: direct, whatever the environment says
  std::string user_name;
  std::string password;
  bool http10 = false;
  bool http_error_fails = false;   // a status of 400 or more counts as a failure
  std::size_t max_body_bytes = 0;  // a longer reply body fails the transfer; 0: no limit
  std::chrono::milliseconds timeout{90'000};
};

// nullopt for a request that must fail without being sent (unsupported method, bad URL).
std::optional<TransferPlan> plan_access(const WebRequest& request);
std::optional<TransferPlan> plan_file_read(const std::string& url, int timeout_seconds);

// Splits a header text into lines at LF, dropping the CR before it and blank lines.
std::vector<std::string> header_lines(std::string_view text);

}  // namespace novrel
