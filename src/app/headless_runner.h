// The robot without windows: sign in, start what runs while signed in, wait for SIGINT or
// SIGTERM, stop it, sign out.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include "core/common/operator_prompt.h"
#include "app/stop_signal.h"
#include "app/stop_watchdog.h"
#include "core/onebot/onebot_network.h"
#include "core/runtime/program_records.h"

namespace novrel {

// How a headless run ends, as its exit status.
enum ExitStatus : int {
  kExitSignedOut = 0,     // stopped by a signal, signed out cleanly
  kExitOther = 1,         // anything else (the stop did not finish in time, say)
  kExitRefused = 2,       // the sign-in was refused, or the command line is wrong
  kExitCodeNeeded = 3,    // a picture code was needed and none could be typed
  kExitKicked = 4,        // the account was signed in elsewhere
};

// What runs while signed in plugs in here.
struct HeadlessHooks {
  // Right after the sign-in (config/ and plugin/ exist): start the robot; the prompt answers
  // its questions while it runs.
  std::function<void(ProgramRecords&, OperatorPrompt&)> on_signed_in;
  // The same on OneBot, with the network that signed in (the robot takes it over).
  std::function<void(ProgramRecords&, std::unique_ptr<onebot::OneBotNetwork>)> on_signed_in_onebot;
  // After a stop signal, once shutting_down is set and before "/channel/logout2".
  std::function<void(ProgramRecords&)> on_signing_out;
  // After "/channel/logout2": join what is still running.
  std::function<void(ProgramRecords&)> on_signed_out;
  // The stop has not finished in time: what holds it up (UTF-8), from the watchdog's thread.
  std::function<std::string()> describe_stuck;
};

class HeadlessRunner {
 public:
  // `input` gives the password (first line) and picture codes; `messages` takes every
  // message. Picture codes are asked for only when `input_is_terminal`: nobody types into a
  // pipe.
  HeadlessRunner(ProgramRecords& records, std::istream& input, std::ostream& messages,
                 bool input_is_terminal = true)
      : records_(records),
        input_(input),
        messages_(messages),
        input_is_terminal_(input_is_terminal) {}

  HeadlessHooks& hooks() { return hooks_; }
  // The pause before the next try of a server that gave no answer (a plain sleep unless set).
  void set_retry_pause(std::function<void(std::chrono::milliseconds)> pause) {
    retry_pause_ = std::move(pause);
  }
  // How long the stop may take before the process is ended with kExitOther.
  void set_stop_limit(std::chrono::milliseconds limit) { stop_limit_ = limit; }

  // Signs in (trying an unreachable server again with growing pauses), runs until a stop
  // signal or until the account is signed in elsewhere, signs out: an ExitStatus.
  int run(StopSignal& stop);

  // The sign-in alone, once: true once signed in.
  bool sign_in();

  enum class SignInOutcome { SignedIn, Refused, CodeNeeded, Unreachable };
  // One sign-in with the password (GBK).
  SignInOutcome sign_in_once(const std::string& password);

 private:
  // The run on a OneBot network: connect (or listen), get_login_info, the robot, the stop.
  int run_onebot(StopSignal& stop);
  std::optional<onebot::ConnectionOptions> onebot_connection();
  // Until signed in, or refused; an unreachable server is tried again after a pause that
  // doubles from 1 s up to 5 minutes.
  SignInOutcome sign_in_with_retries();
  // After the stop signal (or the end from within): the robot stops under the watchdog.
  int stop_running(StopSignal& stop, bool sign_out);
  void say(const std::string& line);

  ProgramRecords& records_;
  std::istream& input_;
  std::ostream& messages_;
  const bool input_is_terminal_;
  HeadlessHooks hooks_;
  std::function<void(std::chrono::milliseconds)> retry_pause_;
  std::chrono::milliseconds stop_limit_ = StopWatchdog::kDefaultLimit;
  std::shared_ptr<std::mutex> messages_mutex_ = std::make_shared<std::mutex>();
};

// Wires standard input and standard error, the stop signals and the records, and runs.
// `stop` must have been created before any other thread.
int run_headless(const AppOptions& options, StopSignal& stop, HeadlessHooks hooks = {});

}  // namespace novrel
