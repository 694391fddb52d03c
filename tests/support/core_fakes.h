// Stand-ins for what the core talks to, shared by the unit tests: a send queue that keeps its
// items, the fake web client (fake_web_client.h), and an operator who answers from a script
// and remembers what it was told. All are safe to use from the core's worker threads while
// the test thread looks at them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common/operator_prompt.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/text/charset.h"
#include "support/fake_web_client.h"

namespace novrel::testing {

class RecordingQueue : public OutgoingQueue {
 public:
  using OutgoingQueue::enqueue_send;
  void enqueue_send(SendQueueItem item) override {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  std::vector<SendQueueItem> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // The items kept so far; the queue starts empty again.
  std::vector<SendQueueItem> take() {
    std::lock_guard lock(mutex_);
    std::vector<SendQueueItem> items;
    items.swap(items_);
    return items;
  }
  // Waits until at least `count` items are kept; false after `timeout`.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SendQueueItem> items_;
};

// Answers confirmations from a script (then with a fixed answer), types the verify codes it
// was given (or reads them from a source; closes the window when it has none) and remembers
// the messages, questions and verify-code pictures. The core speaks GBK; with utf8_texts() the
// operator records UTF-8.
class ScriptedOperator : public OperatorPrompt {
 public:
  explicit ScriptedOperator(std::deque<bool> answers = {}) : answers_(std::move(answers)) {}

  void show_message(const std::string& text) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(readable(text));
    said_.push_back(readable(text));
  }
  void show_titled_message(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(readable(text));
    said_.push_back(readable(text));
    titled_messages_.emplace_back(readable(title), readable(text));
  }
  bool confirm(const std::string& text) override {
    std::lock_guard lock(mutex_);
    questions_.push_back(readable(text));
    said_.push_back(readable(text));
    return next_answer();
  }
  // Yes and No come from the same script as OK and Cancel.
  bool ask_yes_no(const std::string& text) override {
    std::lock_guard lock(mutex_);
    questions_.push_back(readable(text));
    said_.push_back(readable(text));
    yes_no_questions_.push_back(readable(text));
    return next_answer();
  }
  bool ask_verify_code(const std::string& picture, const std::function<std::string()>& refetch,
                       std::string& code) override {
    CodeSource source;
    int refetches = 0;
    {
      std::lock_guard lock(mutex_);
      ++verify_code_requests_;
      pictures_.push_back(picture);
      source = verify_code_source_;
      std::swap(refetches, refetches_wanted_);
    }
    for (; refetches > 0; --refetches) {
      std::string next = refetch();
      std::lock_guard lock(mutex_);
      pictures_.push_back(std::move(next));
    }
    if (source) {
      code = source(refetch);
      return true;
    }
    std::lock_guard lock(mutex_);
    if (verify_codes_.empty()) return false;
    code = verify_codes_.front();
    verify_codes_.pop_front();
    return true;
  }
  void set_busy(bool busy) override {
    std::lock_guard lock(mutex_);
    busy_ = busy;
  }

  ScriptedOperator& utf8_texts() {
    std::lock_guard lock(mutex_);
    utf8_ = true;
    return *this;
  }
  // The answer to every confirmation once the scripted ones are used up (Cancel by default).
  ScriptedOperator& answer_otherwise(bool ok) {
    std::lock_guard lock(mutex_);
    otherwise_ = ok;
    return *this;
  }
  void answer(bool ok) {
    std::lock_guard lock(mutex_);
    answers_.push_back(ok);
  }
  void give_verify_code(std::string code) {
    std::lock_guard lock(mutex_);
    verify_codes_.push_back(std::move(code));
  }
  // The operator reads each picture's code from here (called on the asking thread); the
  // source may fetch new pictures.
  using CodeSource = std::function<std::string(const std::function<std::string()>& refetch)>;
  void read_verify_codes_from(CodeSource source) {
    std::lock_guard lock(mutex_);
    verify_code_source_ = std::move(source);
  }
  void read_verify_codes_from(std::function<std::string()> source) {
    read_verify_codes_from(
        [source = std::move(source)](const std::function<std::string()>&) { return source(); });
  }
  // Before typing the next code the operator asks for `count` new pictures.
  void ask_for_new_pictures(int count) {
    std::lock_guard lock(mutex_);
    refetches_wanted_ = count;
  }

  int verify_code_requests() const {
    std::lock_guard lock(mutex_);
    return verify_code_requests_;
  }
  // The pictures shown in the verify-code window, new ones included.
  std::vector<std::string> pictures() const {
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  bool busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  // The questions asked with Yes and No (all questions are in questions() too).
  std::vector<std::string> yes_no_questions() const {
    std::lock_guard lock(mutex_);
    return yes_no_questions_;
  }
  // The messages shown under a title of their own, as (title, text); they are in messages()
  // too.
  std::vector<std::pair<std::string, std::string>> titled_messages() const {
    std::lock_guard lock(mutex_);
    return titled_messages_;
  }
  // Messages and questions in the order they came.
  std::vector<std::string> said() const {
    std::lock_guard lock(mutex_);
    return said_;
  }
  void forget_what_was_said() {
    std::lock_guard lock(mutex_);
    messages_.clear();
    questions_.clear();
    said_.clear();
    yes_no_questions_.clear();
    titled_messages_.clear();
  }
  // Everything said, one line each, for failure messages.
  std::string transcript() const {
    std::string lines;
    for (const std::string& text : said()) lines += text + "\n";
    return lines;
  }

 private:
  std::string readable(const std::string& text) const { return utf8_ ? gbk_to_utf8(text) : text; }
  // Called with the mutex held.
  bool next_answer() {
    if (answers_.empty()) return otherwise_;
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::string> questions_;
  std::vector<std::string> said_;
  std::vector<std::string> yes_no_questions_;
  std::vector<std::pair<std::string, std::string>> titled_messages_;
  std::deque<bool> answers_;
  std::deque<std::string> verify_codes_;
  std::vector<std::string> pictures_;
  CodeSource verify_code_source_;
  int verify_code_requests_ = 0;
  int refetches_wanted_ = 0;
  bool busy_ = false;
  bool otherwise_ = false;
  bool utf8_ = false;
};

// Says OK to every question and remembers what it was told, in UTF-8.
class AgreeingOperator : public ScriptedOperator {
 public:
  AgreeingOperator() { utf8_texts().answer_otherwise(true); }
};

}  // namespace novrel::testing
