// Keeps the robot signed in when the channel server ends its session (poll retcode 103 or 121).
// It first logs in to the channel again with the current ptwebqq, waiting 1 s, doubling up to
// 60 s, while no server answers; when the channel refuses, it runs the whole sign-in again with
// the account and password kept in memory (a picture code goes to the operator). A sign-in that
// is refused for good (password, code, or no code given) leaves the robot offline with the
// reason. Only the session is renewed: clientid, ptwebqq, vfwebqq, psessionid and the cookies.
//
// Threads: recover() runs on the poll thread, which polls no more while it runs; the waits end
// at once when the program ends. set_prompt() belongs to the owner before the poll starts.
#pragma once

#include <chrono>
#include <string>

#include "core/common/operator_prompt.h"
#include "core/session/services.h"

namespace novrel {

class SessionSupervisor {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLongestWait{60000};

  explicit SessionSupervisor(Services services) : services_(services) {}

  // Who is asked for a picture code; without one a code cannot be given.
  void set_prompt(OperatorPrompt* prompt) { prompt_ = prompt; }

  // The channel refused the session. True once online again; false when the program ends,
  // when the operator went offline meanwhile (reason empty), or when signing in again failed
  // for good: then channel_offline is set and `reason` (GBK) says why.
  bool recover(std::string& reason);

 private:
  enum class Attempt { Online, TryLater, GiveUp };
  Attempt sign_in_again(std::string& reason);

  Services services_;
  OperatorPrompt* prompt_ = nullptr;
};

}  // namespace novrel
