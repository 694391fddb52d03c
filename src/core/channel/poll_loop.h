// The long-poll loop on its own thread: asks the channel server for events, cuts the reply
// into elements and hands them, last first, to the event decoder.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/channel/event_decoder.h"
#include "core/common/observer.h"
#include "core/session/services.h"

namespace novrel {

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

// What the loop makes of a poll reply's retcode besides its events.
enum class PollVerdict {
  Go,           // events, nothing new, or a reply that is no answer: poll on
  NewPtwebqq,   // 116: the reply's "p" is the ptwebqq of every later channel login
  SessionLost,  // 103, 121: the channel no longer knows the session
};
PollVerdict poll_verdict(std::optional<long long> retcode);

class PollLoop {
 public:
  using Decode = std::function<void(const std::string& element, PollEventKind kind)>;
  // Renews a session the channel refused, on the poll thread. True once online again; false
  // when shutting down, when the operator went offline meanwhile, or when it gave up (then
  // channel_offline is set and `reason` says why, GBK).
  using Recover = std::function<bool(std::string& reason)>;

  PollLoop(Services services, Decode decode, CoreObserver& observer);
  ~PollLoop();
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  void start();
  // Asks the loop to end (program-wide shutdown) and waits for the thread.
  void stop();
  void join();

  // Set before start(). Without it a lost session is only reported, and polled on.
  void set_recovery(Recover recover) { recover_ = std::move(recover); }

  // One poll request and the handling of its reply; the wait the loop takes afterwards.
  std::chrono::milliseconds poll_once();
  // Whether the last poll found the session lost (poll thread).
  bool session_lost() const { return !lost_reason_.empty(); }

  // A reply body longer than this fails the poll; set before start().
  static constexpr std::size_t kReplyLimit = std::size_t{64} << 20;
  void set_reply_limit(std::size_t bytes) { reply_limit_ = bytes; }

 private:
  void run();
  std::string poll_url() const;
  void handle_kick();
  // Tells the observer of a change of the connection's state (only of changes).
  void report(ConnectionState state, const std::string& reason);

  Services services_;
  Decode decode_;
  CoreObserver& observer_;
  Recover recover_;
  // Poll thread only: why the session was lost (empty: it was not), why the loop is offline.
  std::string lost_reason_;
  std::string offline_reason_;
  std::optional<ConnectionStatus> reported_;
  PollBackoff backoff_;
  std::size_t reply_limit_ = kReplyLimit;
  std::thread thread_;
};

}  // namespace novrel
