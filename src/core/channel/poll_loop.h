// The long-poll loop on its own thread: asks the channel server for events, cuts the reply
// into elements and hands them, last first, to the event decoder.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/channel/event_decoder.h"
#include "core/session/services.h"

namespace novrel {

class CoreObserver;

// What the loop does with one element of a poll reply.
struct PollElementAction {
  enum class Type { Skip, Decode, Kick };
  Type type = Type::Skip;
  PollEventKind kind = PollEventKind::FriendMessage;  // for Decode
};

// Recognises the element's poll type by its quoted name (letter case ignored).
PollElementAction classify_poll_element(std::string_view element);

// The elements of a poll reply in the order they are handled (last first); none when the
// reply holds no result array.
std::vector<std::string> poll_reply_elements(std::string_view reply);

// The wait before the next poll. A reply in which the server answered (a JSON object with a
// retcode: events, "nothing new", a session error) is followed by the next poll at once;
// only when several such replies in a row came back within a second without events does
// the loop pause a second each time, so that a broken server cannot make it spin. A poll
// that failed (no reply, an HTTP error status, a reply that is not such an object) waits
// 1 s, doubling up to 30 s while the failures go on.
class PollBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kLongest{30000};
  static constexpr std::chrono::milliseconds kQuickReply{1000};
  static constexpr std::chrono::milliseconds kQuickPause{1000};
  static constexpr int kQuickRepliesBeforePause = 3;

  // Records one poll; returns how long to wait before the next one.
  std::chrono::milliseconds after_poll(bool answered, bool had_events,
                                       std::chrono::milliseconds elapsed);

 private:
  std::chrono::milliseconds next_failure_wait_{0};
  int quick_replies_ = 0;
};

class PollLoop {
 public:
  using Decode = std::function<void(const std::string& element, PollEventKind kind)>;

  PollLoop(Services services, Decode decode, CoreObserver& observer);
  ~PollLoop();
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  void start();
  // Asks the loop to end (program-wide shutdown) and waits for the thread.
  void stop();
  void join();

  // One poll request and the handling of its reply; the wait the loop takes afterwards.
  std::chrono::milliseconds poll_once();

  // A reply body longer than this fails the poll; set before start().
  static constexpr std::size_t kReplyLimit = std::size_t{64} << 20;
  void set_reply_limit(std::size_t bytes) { reply_limit_ = bytes; }

 private:
  void run();
  std::string poll_url() const;
  void handle_kick();

  Services services_;
  Decode decode_;
  CoreObserver& observer_;
  PollBackoff backoff_;
  std::size_t reply_limit_ = kReplyLimit;
  std::thread thread_;
};

}  // namespace novrel
