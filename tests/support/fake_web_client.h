// The web client of the unit tests: records every request and answers from a script of rules
// chosen by a piece of the URL. Safe to use from the core's worker threads while the test
// thread sets rules and looks at the requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/web/web_client.h"

namespace novrel::testing {

// One request as the web client saw it.
struct RecordedRequest : WebRequest {
  bool file_read = false;  // came through read_file
  bool upload() const { return !multipart_boundary.empty(); }
  // "/channel/poll2" of "http://host:81/channel/poll2?a=1".
  std::string path() const;
  // "a=1" of the same URL; empty without a '?'.
  std::string query() const;
};

// A successful reply with `body`; an empty body stands for a failed call, as with a dead server.
WebResult reply(std::string body, std::string cookies = {});
// A failed call: no reply at all.
WebResult no_reply();

// Answers each request with the rule whose URL piece the request's URL holds; when several
// pieces are held, the longest wins ("/login" is held by "/channel/login2" too). The piece ""
// is held by every URL, so its rule answers whatever no other rule takes; without it such a
// request fails. read_file gives the body of a successful answer and "" otherwise.
//
// Rules are called outside the client's lock, after the request is recorded: a rule may block
// (to hold a request open) while other threads go on making requests.
class FakeWebClient : public WebClient {
 public:
  using Responder = std::function<WebResult(const RecordedRequest&)>;
  enum class AfterLast { Repeat, Fail };

  WebResult access(const WebRequest& request) override;
  std::string read_file(const std::string& url, int timeout_seconds) override;

  // Each of these replaces any earlier rule of the same piece.
  void answer(const std::string& piece, WebResult result);
  void answer(const std::string& piece, std::string body) { answer(piece, reply(std::move(body))); }
  // The results in turn; after the last one, that one again or failed calls.
  void answer_in_turn(const std::string& piece, std::vector<WebResult> results,
                      AfterLast after = AfterLast::Repeat);
  void answer_with(const std::string& piece, Responder responder);
  void forget_answers();

  std::vector<RecordedRequest> requests() const;
  std::vector<std::string> urls() const;
  // The URLs given to read_file, in order.
  std::vector<std::string> file_reads() const;
  // How many requests had `piece` in their URL.
  int count(const std::string& piece) const;
  // The latest request with `piece` in its URL.
  std::optional<RecordedRequest> last(const std::string& piece) const;
  void forget_requests();
  // Waits until at least `count` requests were made; false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Rule {
    std::string piece;
    std::deque<WebResult> results;  // fixed answers and queues; empty when `responder` answers
    AfterLast after = AfterLast::Repeat;
    std::shared_ptr<Responder> responder;
  };

  WebResult serve(RecordedRequest request);
  void set_rule(Rule rule);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Rule> rules_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace novrel::testing
