// The request engine on libcurl. Every transfer runs on one network thread that owns the
// process-wide cookie store (in memory only) and the connection cache; callers on any
// thread block until their reply or their time-out.
#pragma once

#include <memory>
#include <string>

#include "core/web/web_client.h"

namespace novrel {

class NetworkLoop;

class WebEngine final : public WebClient {
 public:
  WebEngine();
  ~WebEngine() override;  // stops the network thread; calls still waiting fail
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  WebResult access(const WebRequest& request) override;
  std::string read_file(const std::string& url, int timeout_seconds = 90) override;

 private:
  std::unique_ptr<NetworkLoop> loop_;
};

}  // namespace novrel
