// Small stand-ins for what the event channel talks to, recording every call.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/channel/event_decoder.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/web/web_client.h"

namespace novrel::testing {

// Answers requests from a script; with an empty script it waits until a reply is pushed or
// the client is closed (then it answers "").
class ScriptedWeb : public WebClient {
 public:
  std::string access(const WebRequest& request) override {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    if (!blocking_) return next_reply_locked();
    changed_.wait(lock, [&] { return closed_ || !replies_.empty(); });
    return next_reply_locked();
  }
  std::string upload(const UploadRequest&) override { return {}; }
  std::string read_file(const std::string&, int) override { return {}; }

  void push_reply(std::string reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
    changed_.notify_all();
  }
  void set_blocking(bool blocking) {
    std::lock_guard lock(mutex_);
    blocking_ = blocking;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  std::vector<WebRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until at least `count` requests were made; false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  std::string next_reply_locked() {
    if (replies_.empty()) return {};
    std::string reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> replies_;
  std::vector<WebRequest> requests_;
  bool blocking_ = false;
  bool closed_ = false;
};

class FakeLookup : public ContactLookup {
 public:
  std::map<std::string, std::string> numbers;  // "form:value" -> number
  std::map<std::string, std::string> nicks;
  std::vector<std::string> calls;

  std::string lookup_number(const std::string& value, int form) override {
    const std::string key = std::to_string(form) + ":" + value;
    calls.push_back("number " + key);
    auto it = numbers.find(key);
    return it == numbers.end() ? std::string() : it->second;
  }
  std::string lookup_nick(const std::string& uin) override {
    calls.push_back("nick " + uin);
    auto it = nicks.find(uin);
    return it == nicks.end() ? std::string() : it->second;
  }
};

class RecordingReplier : public MessageReplier {
 public:
  std::vector<std::vector<std::string>> calls;  // operation name, then the arguments

  void reply_to_friend(const std::string& number, const std::string& from_uin,
                       const std::string& text) override {
    calls.push_back({"friend", number, from_uin, text});
  }
  void reply_to_group(const std::string& info_seq, const std::string& group_code,
                      const std::string& text, const std::string& from_uin,
                      const std::string& number) override {
    calls.push_back({"group", info_seq, group_code, text, from_uin, number});
  }
  void reply_to_session(const std::string& number, const std::string& from_uin,
                        const std::string& id, const std::string& text) override {
    calls.push_back({"session", number, from_uin, id, text});
  }
};

class RecordingLog : public MessageLogSink {
 public:
  std::vector<std::pair<std::string, std::string>> entries;
  void add_message_box_entry(const std::string& category, const std::string& text) override {
    entries.emplace_back(category, text);
  }
};

class RecordingQueue : public OutgoingQueue {
 public:
  using OutgoingQueue::enqueue_send;
  std::vector<SendQueueItem> items;
  void enqueue_send(SendQueueItem item) override { items.push_back(std::move(item)); }
};

}  // namespace novrel::testing
