// The one way the core talks to servers. WebEngine (web_engine.h) is the real
// implementation on libcurl; tests may substitute their own WebClient.
#pragma once

#include <cstddef>
#include <string>

#include "core/common/abort_signal.h"

namespace novrel {

// One HTTP request. Only `url` is required.
struct WebRequest {
  std::string url;
  std::string method;  // "" or GET (any case): GET; POST (any case): POST; else fails
  std::string body;    // POST body bytes (already URL-encoded by the caller)
  // Not empty: a multipart POST whose `body` is the whole form, parts separated by this
  // boundary (written without its leading dashes); `method` is then ignored.
  std::string multipart_boundary;
  std::string cookie_text;    // "a=1; b=2" sent as written; disables the shared store
  std::string proxy;          // "host:port"; blank means direct
  int timeout_seconds = 90;   // 0 also means 90
  std::string extra_headers;  // lines each ending with CR LF
  std::string user_name;
  std::string password;
  bool share_received_cookies = false;
  // A reply body longer than this many bytes fails the call; 0: no limit.
  std::size_t max_reply_bytes = 0;
  // When raised, the call gives up at once and fails. Must outlive the call.
  AbortSignal* abort_signal = nullptr;
};

// What came of one request. Everything but `error` is filled only when `ok`: a failed call
// (transport error, time-out, abort, over-long body, a request that could not be sent) has
// an empty body, no headers and no cookies.
struct WebResult {
  bool ok = false;
  int status = 0;       // HTTP status of the final response
  std::string body;     // body bytes of the final response
  std::string headers;  // raw status line and header lines of the final response
  std::string cookies;  // "name=value; ..." as set by the final response
  std::string error;    // why the call failed; empty when ok
};

class WebClient {
 public:
  virtual ~WebClient() = default;
  virtual WebResult access(const WebRequest& request) = 0;
  // The plain file reader: HTTP/1.0 GET, any content type, no Referer, no cache, the same
  // cookie store. Empty on failure (transport error or an HTTP error status).
  virtual std::string read_file(const std::string& url, int timeout_seconds = 90) = 0;
};

}  // namespace novrel
