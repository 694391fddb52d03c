// The built desktop program (offscreen), signed in to qqsim, and the stop signals.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/sim_handle.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::QqsimSuite;
using testing::TempFolder;

// Polls a state until it holds; false at the deadline.
bool wait_until(const std::function<bool()>& holds, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);  // polling a state
  }
  return true;
}

class DesktopProgram : public QqsimSuite {
 protected:
  void SetUp() override {
    QqsimSuite::SetUp();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  std::vector<std::string> command() const {
    return {NOVREL_QQ_PATH,     "--qq",      qq_,
            "--password-stdin", "--sign-in", "--server",
            sim_->host_port(),  "--workdir", folder_.path().string()};
  }

  TempFolder folder_;
};

// A stop signal is the main window's close without the questions: the sign-out reaches the
// server and the program ends with 0.
TEST_F(DesktopProgram, StopSignalsSignOutLikeClosingTheMainWindow) {
  for (int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop);
    sim_->reset();
    ChildProcess robot(command());
    ASSERT_TRUE(robot.started());
    robot.write_stdin(password_ + "\n");
    // Polling starts once the main window has opened and the robot runs.
    ASSERT_TRUE(wait_until([&] { return !sim_->requests_to("/channel/poll2").empty(); }, 60s))
        << robot.output();
    EXPECT_TRUE(state()["signed_in"].get<bool>());
    EXPECT_TRUE(sim_->requests_to("/channel/logout2").empty());

    robot.send_signal(stop);
    EXPECT_EQ(robot.wait_exit(30s), 0) << robot.output();
    EXPECT_EQ(sim_->requests_to("/channel/logout2").size(), 1u);
    EXPECT_FALSE(state()["signed_in"].get<bool>());
  }
}

// The main thread of `pid` blocks reading standard input (Linux: its current system call).
bool reading_standard_input(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  std::string fd;
  return call >> number >> fd && number == "0" && fd == "0x0";
}

// Before the sign-in there is nothing to sign out from: the program ends at once, also while
// it waits for the password line (nothing handles the signal yet: it is killed by it).
TEST(DesktopCommandLine, StopSignalBeforeTheSignInEndsAtOnce) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (bool password_stdin : {false, true}) {
    SCOPED_TRACE(password_stdin);
    TempFolder folder;
    std::vector<std::string> command{NOVREL_QQ_PATH, "--server", "127.0.0.1:9", "--workdir",
                                     folder.path().string()};
    if (password_stdin) command.insert(command.end(), {"--qq", "10001", "--password-stdin"});
    ChildProcess program(command);
    ASSERT_TRUE(program.started());
    if (password_stdin) {
      ASSERT_TRUE(wait_until([&] { return reading_standard_input(program.pid()); }, 30s));
    } else {
      // config/ is made as the login window opens, after the stop handlers are in place.
      ASSERT_TRUE(wait_until(
          [&] { return std::filesystem::exists(folder.path() / "config" / "servers.ini"); }, 30s));
    }
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(30s), password_stdin ? -SIGTERM : 128 + SIGTERM)
        << program.output();
  }
}

}  // namespace
}  // namespace novrel
