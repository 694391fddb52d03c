// The one way the core talks to servers. WebEngine (web_engine.h) is the real
// implementation on libcurl; tests may substitute their own WebClient.
#pragma once

#include <cstddef>
#include <string>

#include "core/common/abort_signal.h"

namespace novrel {

// One HTTP request. Only `url` is required. Out-texts are written only on success.
struct WebRequest {
  std::string url;
  std::string method;       // "" or GET (any case): GET; POST (any case): POST; else fails
  std::string body;         // POST body bytes (already URL-encoded by the caller)
  std::string cookie_text;  // "a=1; b=2" sent as written; disables the shared store
  std::string* received_cookies = nullptr;  // out: "name=value; ..." set by this response
  std::string proxy;                        // "host:port"; blank means direct
  int timeout_seconds = 90;                 // 0 also means 90
  bool pump_messages = false;               // kept for callers; waits never block a UI here
  std::string extra_headers;                // lines each ending with CR LF
  std::string user_name;
  std::string password;
  std::string* response_headers = nullptr;  // out: raw header block of the final response
  bool share_received_cookies = false;
  // A reply body longer than this many bytes fails the call (empty bytes); 0: no limit.
  std::size_t max_reply_bytes = 0;
  // When raised, the call gives up at once: empty bytes, out-texts untouched. Must outlive
  // the call.
  AbortSignal* abort_signal = nullptr;
};

// Multipart POST: `boundary` without the leading dashes, `body` any bytes.
struct UploadRequest {
  std::string url;
  std::string boundary;
  std::string body;
  std::string cookie_text;
  std::string* received_cookies = nullptr;
  std::string proxy;
  int timeout_seconds = 90;
  bool pump_messages = false;
  std::string extra_headers;
  std::string user_name;
  std::string password;
  std::string* response_headers = nullptr;
  bool share_received_cookies = false;
};

class WebClient {
 public:
  virtual ~WebClient() = default;
  // Body bytes of the final response; empty on any failure or time-out.
  virtual std::string access(const WebRequest& request) = 0;
  virtual std::string upload(const UploadRequest& request) = 0;
  // The plain file reader: HTTP/1.0 GET, any content type, no Referer, no cache, the same
  // cookie store. Empty on failure (transport error or an HTTP error status).
  virtual std::string read_file(const std::string& url, int timeout_seconds = 90) = 0;
};

}  // namespace novrel
