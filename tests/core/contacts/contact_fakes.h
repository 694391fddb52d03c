// Stand-ins for the contacts' collaborators: a web client answering by path, a queue that
// keeps its items, an operator who answers from a script.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/operator_prompt.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/web/web_client.h"

namespace novrel::testing {

// Answers each request with the reply set for the first path fragment its URL holds.
class PathWeb : public WebClient {
 public:
  // Records every request, then returns the reply of the first fragment, in std::map key order,
  // that the URL contains. A URL matching no fragment gets an empty reply.
  std::string access(const WebRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    for (const auto& [fragment, reply] : replies_) {
      if (request.url.find(fragment) != std::string::npos) return reply;
    }
    return {};
  }
  std::string upload(const UploadRequest&) override { return {}; }
  std::string read_file(const std::string&, int) override { return {}; }

  // Setting a fragment again replaces its reply, so one object can answer differently between
  // steps of a test.
  void answer(const std::string& path_fragment, std::string reply) {
    std::lock_guard lock(mutex_);
    replies_[path_fragment] = std::move(reply);
  }
  std::vector<WebRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void forget_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::vector<WebRequest> requests_;
};

class KeepingQueue : public OutgoingQueue {
 public:
  using OutgoingQueue::enqueue_send;
  // The using declaration above keeps the base class's other enqueue_send overloads visible. This
  // override only stores the item.
  void enqueue_send(SendQueueItem item) override {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  // Swapping with an empty vector under one lock hands back everything queued so far and empties
  // the queue, so each item is taken exactly once.
  std::vector<SendQueueItem> take() {
    std::lock_guard lock(mutex_);
    std::vector<SendQueueItem> items;
    items.swap(items_);
    return items;
  }

 private:
  std::mutex mutex_;
  std::vector<SendQueueItem> items_;
};

class ScriptedOperator : public OperatorPrompt {
 public:
  explicit ScriptedOperator(std::deque<bool> answers = {}) : answers_(std::move(answers)) {}
  void show_message(const std::string& text) override { messages.push_back(text); }
  // Each question is recorded, then answered with the next scripted answer in order. Once the
  // answers run out, every confirm returns false.
  bool confirm(const std::string& text) override {
    questions.push_back(text);
    if (answers_.empty()) return false;
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  // Always reports failure and leaves the output string untouched.
  bool ask_verify_code(const std::string&, const std::function<std::string()>&,
                       std::string&) override {
    return false;
  }
  void set_busy(bool) override {}

  std::vector<std::string> messages;
  std::vector<std::string> questions;

 private:
  std::deque<bool> answers_;
};

}  // namespace novrel::testing
