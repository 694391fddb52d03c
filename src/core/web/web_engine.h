// The request engine on libcurl. Each call runs its transfer on the calling thread, on a lane
// with a reused curl handle and kept-alive connections (transfer_lanes.h); every call shares
// the process-wide cookie store (in memory only). Callers on any thread block until their
// reply, their time-out or their abort signal.
#pragma once

#include <memory>
#include <string>

#include "core/web/web_client.h"

namespace novrel {

class TransferLanes;

class WebEngine final : public WebClient {
 public:
  WebEngine();
  ~WebEngine() override;  // calls still running fail, and are waited for
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  WebResult access(const WebRequest& request) override;
  std::string read_file(const std::string& url, int timeout_seconds = 90) override;

 private:
  std::unique_ptr<TransferLanes> lanes_;
};

}  // namespace novrel
