// A WebClient serving scripted replies by path, with cookies, and the session tests' operator.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/web/web_client.h"
#include "support/core_fakes.h"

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

  WebResult access(const WebRequest& request) override {
    SeenRequest seen{request.url, request.method, request.body};
    requests.push_back(seen);
    const auto route = routes.find(seen.path());
    WebResult result;
    if (route == routes.end()) return result;
    FakeReply reply = route->second(seen);
    result.ok = !reply.body.empty();
    if (result.ok) {
      result.status = 200;
      result.body = std::move(reply.body);
      result.cookies = std::move(reply.cookies);
    }
    return result;
  }
  std::string read_file(const std::string& url, int) override {
    picture_urls.push_back(url);
    return picture(url);
  }
};

// Says OK when no answer is scripted; texts stay GBK.
class RecordingPrompt : public ScriptedOperator {
 public:
  RecordingPrompt() { answer_otherwise(true); }
};

}  // namespace novrel::testing
