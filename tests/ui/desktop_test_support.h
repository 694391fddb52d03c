// What the desktop window tests share: one QApplication on the offscreen platform, an
// operator that answers from a script and remembers what it was told, a send queue and a
// web client that only record.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/operator_prompt.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/web/codec.h"
#include "core/web/web_client.h"

namespace novrel::ui::test {

// Texts in and out are UTF-8 here; the core's GBK is converted at this edge.
class ScriptedPrompt final : public OperatorPrompt {
 public:
  void show_message(const std::string& text) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(gbk_to_utf8(text));
  }
  bool confirm(const std::string& text) override {
    std::lock_guard lock(mutex_);
    questions_.push_back(gbk_to_utf8(text));
    if (answers_.empty()) return false;
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  bool ask_verify_code(const std::string&, const std::function<std::string()>&,
                       std::string& code) override {
    std::function<std::string()> source;
    {
      std::lock_guard lock(mutex_);
      ++verify_code_requests_;
      source = verify_code_source_;
    }
    if (source) {
      code = source();
      return true;
    }
    std::lock_guard lock(mutex_);
    if (verify_codes_.empty()) return false;
    code = verify_codes_.front();
    verify_codes_.pop_front();
    return true;
  }
  void set_busy(bool) override {}

  void answer(bool ok) {
    std::lock_guard lock(mutex_);
    answers_.push_back(ok);
  }
  void give_verify_code(std::string code) {
    std::lock_guard lock(mutex_);
    verify_codes_.push_back(std::move(code));
  }
  // The operator reads each picture's code from here (called on the asking thread).
  void read_verify_codes_from(std::function<std::string()> source) {
    std::lock_guard lock(mutex_);
    verify_code_source_ = std::move(source);
  }
  int verify_code_requests() const {
    std::lock_guard lock(mutex_);
    return verify_code_requests_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::string> questions_;
  std::deque<bool> answers_;
  std::deque<std::string> verify_codes_;
  int verify_code_requests_ = 0;
  std::function<std::string()> verify_code_source_;
};

class RecordingQueue final : public OutgoingQueue {
 public:
  using OutgoingQueue::enqueue_send;
  void enqueue_send(SendQueueItem item) override {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::vector<SendQueueItem> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SendQueueItem> items_;
};

// Answers every request with nothing (a server that is not there) and remembers the URLs.
class SilentWeb final : public WebClient {
 public:
  std::string access(const WebRequest& request) override {
    record(request.url);
    return {};
  }
  std::string upload(const UploadRequest& request) override {
    record(request.url);
    return {};
  }
  std::string read_file(const std::string& url, int) override {
    record(url);
    return {};
  }
  // How many requests had `piece` in their URL.
  int count(const std::string& piece) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& url : urls_) n += url.find(piece) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  void record(const std::string& url) {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

// The widget named `name` below `root`; fails the test when there is none.
template <class Widget>
Widget* child(QObject* root, const char* utf8_name) {
  auto* found = root->findChild<Widget*>(QString::fromUtf8(utf8_name));
  EXPECT_NE(found, nullptr) << "no control " << utf8_name;
  return found;
}

// Waits (dispatching events) until the condition holds or the deadline passes, then checks it
// the GoogleTest way; Qt's QTRY_ macros would not fail a GoogleTest test.
#define WAIT_EQ_WITHIN(actual, expected, ms)                             \
  do {                                                                   \
    (void)QTest::qWaitFor([&] { return (actual) == (expected); }, (ms)); \
    ASSERT_EQ(actual, expected);                                         \
  } while (0)
#define WAIT_EQ(actual, expected) WAIT_EQ_WITHIN(actual, expected, 5000)
#define WAIT_TRUE_WITHIN(condition, ms)                           \
  do {                                                            \
    (void)QTest::qWaitFor([&] { return bool(condition); }, (ms)); \
    ASSERT_TRUE(condition);                                       \
  } while (0)
#define WAIT_TRUE(condition) WAIT_TRUE_WITHIN(condition, 5000)

inline QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

}  // namespace novrel::ui::test

QT_BEGIN_NAMESPACE
// Readable QString values in GoogleTest messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
