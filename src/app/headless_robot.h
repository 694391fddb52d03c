// The robot's part of the headless runner: after the sign-in it starts RobotApp, prints every
// message box entry as one line on the log stream, and stops the robot at sign-out.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>

#include "app/headless_runner.h"
#include "app/learned_pairs_saver.h"
#include "core/common/observer.h"
#include "core/runtime/app_options.h"
#include "core/runtime/robot_app.h"

namespace novrel {

// Writes each message box entry as one line (flushed at once), and the forced sign-out notice,
// refused plug-ins and each change of the connection's state as messages. A forced sign-out
// ends the run with kExitKicked: nobody fights back. Offline for a reason (the robot's own
// sign-in was refused, the token no longer taken) ends it with kExitRefused: nothing more can
// come of the run, and a supervisor should see it. `end_run` is called from the thread that
// reports (poll thread, OneBot I/O thread).
class HeadlessPrinter final : public CoreObserver {
 public:
  HeadlessPrinter(std::ostream& log_lines, std::ostream& messages,
                  std::function<void(int exit_status)> end_run = {})
      : log_lines_(log_lines), messages_(messages), end_run_(std::move(end_run)) {}
  void message_logged(const MessageBoxEntry& entry) override;
  void kicked_offline() override;
  void plugin_refused(const std::string& message) override;
  void connection_changed(const ConnectionStatus& status) override;
  void history_problem(const std::string& message) override;

 private:
  std::mutex mutex_;
  std::ostream& log_lines_;
  std::ostream& messages_;
  std::function<void(int exit_status)> end_run_;
};

// One line for a connection state: "connection: 在线", "connection: 正在重连… (reason)" (UTF-8).
std::string connection_line(const ConnectionStatus& status);

// The robot while the headless runner is signed in.
class HeadlessRobot {
 public:
  // `stop` hears of a forced sign-out (kExitKicked) and of being offline for good.
  HeadlessRobot(std::ostream& log_lines, std::ostream& messages, StopSignal* stop = nullptr)
      : printer_(log_lines, messages,
                 [stop](int exit_status) {
                   if (stop) stop->end(exit_status);
                 }),
        messages_(messages) {}

  // Hooks for HeadlessRunner; the HeadlessRobot must outlive the run. The robot lives from
  // the sign-in to the sign-out.
  HeadlessHooks hooks();
  RobotApp* app() { return app_.get(); }

 private:
  void start_app(ProgramRecords& records);
  void start_saving_learned_pairs();
  void stop_saving_learned_pairs();

  HeadlessPrinter printer_;
  std::ostream& messages_;
  std::mutex app_mutex_;  // guards app_ against the stop watchdog's look
  std::unique_ptr<RobotApp> app_;
  std::unique_ptr<LearnedPairsSaver> saver_;
};

// run_headless with the robot: log lines on standard output, messages on standard error.
int run_headless_robot(const AppOptions& options);

}  // namespace novrel
