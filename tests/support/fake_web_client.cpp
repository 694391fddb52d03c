/*
 * Records each request the core makes and answers it from scripted rules picked by a piece of the
 * URL. access and read_file both build a RecordedRequest and pass it to serve, which records it
 * under the mutex, wakes wait_for_requests, and picks the rule with the longest matching piece. A
 * rule either calls its responder after the lock is released or hands out its queued results in
 * turn. The same mutex guards the rules and the requests, so the test thread can change rules and
 * read the requests while worker threads make calls.
 */
#include "support/fake_web_client.h"

#include <algorithm>

namespace novrel::testing {

std::string RecordedRequest::path() const {
  const auto host_start = url.find("://");
  const auto slash = url.find('/', host_start == std::string::npos ? 0 : host_start + 3);
  if (slash == std::string::npos) return "/";
  const auto mark = url.find('?', slash);
  return url.substr(slash, mark == std::string::npos ? std::string::npos : mark - slash);
}

// Takes the text after the first '?' anywhere in the URL, so "x?" gives an empty query as well.
std::string RecordedRequest::query() const {
  const auto mark = url.find('?');
  return mark == std::string::npos ? std::string() : url.substr(mark + 1);
}

// Only a non-empty body yields ok with status 200; reply("") becomes no_reply(), which is how
// tests script a dead server.
WebResult reply(std::string body, std::string cookies) {
  if (body.empty()) return no_reply();
  WebResult result;
  result.ok = true;
  result.status = 200;
  result.body = std::move(body);
  result.cookies = std::move(cookies);
  return result;
}

WebResult no_reply() {
  WebResult result;
  result.error = "no reply";
  return result;
}

// Copies only the WebRequest part of `request`; file_read keeps its false default.
WebResult FakeWebClient::access(const WebRequest& request) {
  RecordedRequest seen;
  static_cast<WebRequest&>(seen) = request;
  return serve(std::move(seen));
}

// A failed answer and a successful empty body both come back as "".
std::string FakeWebClient::read_file(const std::string& url, int timeout_seconds) {
  RecordedRequest seen;
  seen.file_read = true;
  seen.url = url;
  seen.method = "GET";
  seen.timeout_seconds = timeout_seconds;
  WebResult result = serve(std::move(seen));
  return result.ok ? std::move(result.body) : std::string();
}

WebResult FakeWebClient::serve(RecordedRequest request) {
  std::unique_lock lock(mutex_);
  requests_.push_back(request);
  requests_.back().abort_signal = nullptr;  // the recorded copy outlives the call
  changed_.notify_all();
  // The strict '>' keeps the earlier rule when two different pieces of equal length both match.
  Rule* chosen = nullptr;
  for (Rule& rule : rules_) {
    if (request.url.find(rule.piece) == std::string::npos) continue;
    if (!chosen || rule.piece.size() > chosen->piece.size()) chosen = &rule;
  }
  if (!chosen) return no_reply();
  if (chosen->responder) {
    // Copies the shared_ptr before unlocking, so a set_rule that replaces this rule meanwhile
    // cannot destroy the responder while it runs.
    const std::shared_ptr<Responder> responder = chosen->responder;
    lock.unlock();
    return (*responder)(request);
  }
  if (chosen->results.empty()) return no_reply();
  // With Repeat the last result is copied and never popped: {A, B} answers A, B, B, B and so on;
  // with Fail it answers A, B, then failed calls.
  if (chosen->results.size() == 1 && chosen->after == AfterLast::Repeat) {
    return chosen->results.front();
  }
  WebResult result = std::move(chosen->results.front());
  chosen->results.pop_front();
  return result;
}

void FakeWebClient::set_rule(Rule rule) {
  std::lock_guard lock(mutex_);
  const auto same = std::find_if(rules_.begin(), rules_.end(),
                                 [&](const Rule& r) { return r.piece == rule.piece; });
  // A replaced rule keeps its place in rules_.
  if (same == rules_.end()) {
    rules_.push_back(std::move(rule));
  } else {
    *same = std::move(rule);
  }
}

void FakeWebClient::answer(const std::string& piece, WebResult result) {
  answer_in_turn(piece, {std::move(result)});
}

void FakeWebClient::answer_in_turn(const std::string& piece, std::vector<WebResult> results,
                                   AfterLast after) {
  Rule rule{piece, {}, after, nullptr};
  for (WebResult& result : results) rule.results.push_back(std::move(result));
  set_rule(std::move(rule));
}

void FakeWebClient::answer_with(const std::string& piece, Responder responder) {
  set_rule(Rule{piece, {}, AfterLast::Repeat, std::make_shared<Responder>(std::move(responder))});
}

void FakeWebClient::forget_answers() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::vector<RecordedRequest> FakeWebClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeWebClient::urls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> urls;
  for (const RecordedRequest& request : requests_) urls.push_back(request.url);
  return urls;
}

std::vector<std::string> FakeWebClient::file_reads() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> urls;
  for (const RecordedRequest& request : requests_) {
    if (request.file_read) urls.push_back(request.url);
  }
  return urls;
}

int FakeWebClient::count(const std::string& piece) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) {
    return r.url.find(piece) != std::string::npos;
  }));
}

std::optional<RecordedRequest> FakeWebClient::last(const std::string& piece) const {
  std::lock_guard lock(mutex_);
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if (it->url.find(piece) != std::string::npos) return *it;
  }
  return std::nullopt;
}

void FakeWebClient::forget_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts every request recorded since the last forget_requests, including the ones made before
// this call.
bool FakeWebClient::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace novrel::testing
