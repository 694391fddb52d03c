// The web client every part of the robot uses once the program runs: a request that names no
// abort signal of its own ends the moment the program shuts down, so a stalled send, lookup or
// list fill never holds the process past its stop. Thread-safe as the wrapped client is.
#pragma once

#include "core/session/session_state.h"
#include "core/web/web_client.h"

namespace novrel {

class ShutdownBoundWeb final : public WebClient {
 public:
  ShutdownBoundWeb(WebClient& web, SessionState& session) : web_(web), session_(session) {}

  WebResult access(const WebRequest& request) override {
    if (request.abort_signal != nullptr) return web_.access(request);
    WebRequest bound = request;
    bound.abort_signal = &session_.shutdown_signal();
    return web_.access(bound);
  }
  std::string read_file(const std::string& url, int timeout_seconds = 90) override {
    return web_.read_file(url, timeout_seconds);
  }

 private:
  WebClient& web_;
  SessionState& session_;
};

}  // namespace novrel
