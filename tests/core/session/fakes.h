// A scripted WebClient and an OperatorPrompt that records what the operator was told.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/common/operator_prompt.h"
#include "core/web/web_client.h"

namespace novrel::testing {

struct SeenRequest {
  std::string url;
  std::string method;
  std::string body;
  std::string path() const {
    const auto host_start = url.find("://");
    const auto slash = url.find('/', host_start == std::string::npos ? 0 : host_start + 3);
    const auto query = url.find('?', slash);
    return url.substr(slash, query == std::string::npos ? std::string::npos : query - slash);
  }
  std::string query() const {
    const auto mark = url.find('?');
    return mark == std::string::npos ? std::string() : url.substr(mark + 1);
  }
};

struct FakeReply {
  std::string body;
  std::string cookies;  // the received cookie text of this reply
};

// Answers by path; a path without a script gets an empty (failed) reply.
class FakeWeb : public WebClient {
 public:
  std::map<std::string, std::function<FakeReply(const SeenRequest&)>> routes;
  std::function<std::string(const std::string&)> picture = [](const std::string&) {
    return std::string("PNG-BYTES");
  };
  std::vector<SeenRequest> requests;
  std::vector<std::string> picture_urls;

  void answer(const std::string& path, FakeReply reply) {
    routes[path] = [reply](const SeenRequest&) { return reply; };
  }
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& request : requests) n += request.path() == path ? 1 : 0;
    return n;
  }
  const SeenRequest* last(const std::string& path) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->path() == path) return &*it;
    }
    return nullptr;
  }

  std::string access(const WebRequest& request) override {
    SeenRequest seen{request.url, request.method, request.body};
    requests.push_back(seen);
    const auto route = routes.find(seen.path());
    if (route == routes.end()) return {};
    FakeReply reply = route->second(seen);
    if (!reply.body.empty() && request.received_cookies != nullptr) {
      *request.received_cookies = reply.cookies;
    }
    return reply.body;
  }
  std::string upload(const UploadRequest&) override { return {}; }
  std::string read_file(const std::string& url, int) override {
    picture_urls.push_back(url);
    return picture(url);
  }
};

class RecordingPrompt : public OperatorPrompt {
 public:
  std::vector<std::string> messages;  // GBK
  std::vector<std::string> questions;
  std::deque<bool> answers;       // confirm answers; OK when none left
  std::deque<std::string> codes;  // verify codes to type; closing the window when none
  // When set, types what it gives instead; it may fetch new pictures.
  std::function<std::string(const std::function<std::string()>& refetch)> code_source;
  std::vector<std::string> pictures;  // pictures shown
  int refetches_wanted = 0;
  bool busy = false;

  void show_message(const std::string& text) override { messages.push_back(text); }
  bool confirm(const std::string& text) override {
    questions.push_back(text);
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool ask_verify_code(const std::string& picture, const std::function<std::string()>& refetch,
                       std::string& code) override {
    pictures.push_back(picture);
    for (; refetches_wanted > 0; --refetches_wanted) pictures.push_back(refetch());
    if (code_source) {
      code = code_source(refetch);
      return true;
    }
    if (codes.empty()) return false;
    code = codes.front();
    codes.pop_front();
    return true;
  }
  void set_busy(bool value) override { busy = value; }
};

}  // namespace novrel::testing
