// A WebClient that records every request and answers from a small table of canned replies,
// chosen by the first url fragment that the request's url contains.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/web/web_client.h"

namespace novrel::testing {

struct RecordedRequest {
  bool upload = false;
  std::string url;
  std::string method;
  std::string body;
  std::string boundary;  // uploads only
};

class FakeWebClient final : public WebClient {
 public:
  // Fragments are tried in the order they were added and the first one the url contains wins, so a
  // broad fragment added earlier shadows any narrower one added later.
  void reply_to(std::string url_fragment, std::string reply) {
    std::lock_guard lock(mutex_);
    replies_.emplace_back(std::move(url_fragment), std::move(reply));
  }
  void clear_replies() {
    std::lock_guard lock(mutex_);
    replies_.clear();
  }

  std::string access(const WebRequest& request) override {
    // Every entry point funnels into record; a plain access keeps the caller's method and body and
    // records no boundary.
    return record({false, request.url, request.method, request.body, {}});
  }
  std::string upload(const UploadRequest& request) override {
    // Uploads are always recorded as POST, with the request's boundary kept.
    return record({true, request.url, "POST", request.body, request.boundary});
  }
  std::string read_file(const std::string& url, int) override {
    // Recorded as a bodiless GET; the int argument is ignored.
    return record({false, url, "GET", {}, {}});
  }

  // Returns a copy taken under the lock, so a test can inspect it while other threads keep making
  // requests.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // The request is recorded even when no fragment matches; such a request gets an empty reply.
  std::string record(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    std::string reply;
    for (const auto& [fragment, text] : replies_) {
      if (request.url.find(fragment) != std::string::npos) {
        reply = text;
        break;
      }
    }
    requests_.push_back(std::move(request));
    return reply;
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> replies_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace novrel::testing
