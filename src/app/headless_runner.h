// The robot without windows: sign in, start what runs while signed in, wait for SIGINT or
// SIGTERM, stop it, sign out.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include "app/headless_prompt.h"
#include "app/stop_signal.h"
#include "core/onebot/onebot_network.h"
#include "core/runtime/program_records.h"

namespace novrel {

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
};

class HeadlessRunner {
 public:
  // `input` gives the password (first line) and picture codes; `messages` takes every message.
  HeadlessRunner(ProgramRecords& records, std::istream& input, std::ostream& messages)
      : records_(records),
        input_(input),
        messages_(messages),
        prompt_(input, messages, records.folder.root() / "verify.png") {}

  // Who answers the sign-in's questions, and the robot's when it signs in again by itself.
  OperatorPrompt& prompt() { return prompt_; }

  HeadlessHooks& hooks() { return hooks_; }

  // 0 after a clean sign-out; 2 when the sign-in failed.
  int run(StopSignal& stop);

  // The sign-in alone: true once signed in.
  bool sign_in();

 private:
  // The run on a OneBot network: connect (or listen), get_login_info, the robot, the stop.
  int run_onebot(StopSignal& stop);
  std::optional<onebot::ConnectionOptions> onebot_connection();

  ProgramRecords& records_;
  std::istream& input_;
  std::ostream& messages_;
  HeadlessPrompt prompt_;
  HeadlessHooks hooks_;
  std::shared_ptr<std::mutex> messages_mutex_ = std::make_shared<std::mutex>();
};

// Wires standard input and standard error, the stop signals and the records, and runs.
int run_headless(const AppOptions& options, HeadlessHooks hooks = {});

}  // namespace novrel
