// The built program, headless, against qqsim.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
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

class HeadlessProgram : public QqsimSuite {
 protected:
  std::vector<std::string> command(const std::string& status) const {
    return {NOVREL_QQ_PATH,
            "--headless",
            "--qq",
            qq_,
            "--password-stdin",
            "--status",
            status,
            "--server",
            sim_->host_port(),
            "--workdir",
            folder_.path().string()};
  }

  TempFolder folder_;
};

TEST_F(HeadlessProgram, SignsInWithTheStatusAndSignsOutOnStopSignals) {
  for (int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop);
    sim_->reset();
    ChildProcess robot(command("busy"));
    ASSERT_TRUE(robot.started());
    robot.write_stdin(password_ + "\n");
    ASSERT_TRUE(robot.wait_for_output("signed in as " + qq_ + "\n", 30s)) << robot.output();
    auto now = state();
    EXPECT_TRUE(now["signed_in"].get<bool>());
    EXPECT_EQ(now["status"], "busy");
    EXPECT_TRUE(sim_->requests_to("/channel/logout2").empty());

    robot.send_signal(stop);
    EXPECT_EQ(robot.wait_exit(30s), 0) << robot.output();
    EXPECT_EQ(sim_->requests_to("/channel/logout2").size(), 1u);
    EXPECT_FALSE(state()["signed_in"].get<bool>());
    EXPECT_EQ(robot.output().find(password_), std::string::npos);
  }
  // Files of the run: the account saved, the folders made, the password nowhere.
  std::ifstream saved(folder_.path() / "config" / "qq.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), qq_);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.path() / "plugin"));
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "config" / "servers.ini"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes.find(password_), std::string::npos) << entry.path();
  }
}

TEST_F(HeadlessProgram, WrongPasswordExitsWithTwo) {
  ChildProcess robot(command("online"));
  ASSERT_TRUE(robot.started());
  robot.write_stdin("not-the-password\n");
  EXPECT_EQ(robot.wait_exit(30s), 2) << robot.output();
  EXPECT_NE(robot.output().find("密码错误！"), std::string::npos) << robot.output();
  EXPECT_EQ(robot.output().find("signed in as"), std::string::npos);
  EXPECT_FALSE(state()["signed_in"].get<bool>());
}

// Typed on a terminal; without one, see test_e2e_headless_exits.
TEST_F(HeadlessProgram, PictureCodeFromTheNextInputLine) {
  sim_->post("/sim/world-option", {{"needs_picture_code", true}});
  ChildProcess robot(command("hidden"), ChildProcess::Reads::kStandardError,
                     ChildProcess::Input::kTerminal);
  ASSERT_TRUE(robot.started());
  robot.write_stdin(password_ + "\n");
  ASSERT_TRUE(robot.wait_for_output("verify.png", 30s)) << robot.output();
  std::ifstream picture(folder_.path() / "verify.png", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(picture), {}};
  EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
  robot.write_stdin(std::string(sim_->get("/sim/verify-code")["code"]) + "\n");
  ASSERT_TRUE(robot.wait_for_output("signed in as " + qq_, 30s)) << robot.output();
  EXPECT_EQ(state()["status"], "hidden");
  robot.send_signal(SIGTERM);
  EXPECT_EQ(robot.wait_exit(30s), 0) << robot.output();
}

// A plug-in of an interface version the robot does not know is refused with a message.
TEST_F(HeadlessProgram, RefusedPluginIsReportedOnStandardError) {
  std::filesystem::create_directories(folder_.path() / "plugin");
  std::filesystem::copy_file(std::filesystem::path(TEST_PLUGIN_DIR) / "abi_two.vxp.so",
                             folder_.path() / "plugin" / "newer.vxp.so");
  ChildProcess robot(command("online"));
  ASSERT_TRUE(robot.started());
  robot.write_stdin(password_ + "\n");
  ASSERT_TRUE(robot.wait_for_output("signed in as " + qq_, 30s)) << robot.output();
  ASSERT_TRUE(robot.wait_for_output("newer.vxp.so", 30s)) << robot.output();
  robot.send_signal(SIGTERM);
  EXPECT_EQ(robot.wait_exit(30s), 0) << robot.output();
}

TEST(HeadlessCommandLine, StopSignalWhileWaitingForThePassword) {
  TempFolder folder;
  ChildProcess program({NOVREL_QQ_PATH, "--headless", "--qq", "10001", "--password-stdin",
                        "--server", "127.0.0.1:9", "--workdir", folder.path().string()});
  ASSERT_TRUE(program.started());
  // servers.ini is written after the stop handlers are in place and before stdin is read.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(folder.path() / "config" / "servers.ini")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(2ms);  // polling a state
  }
  program.send_signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(30s), 128 + SIGTERM) << program.output();
  EXPECT_EQ(program.output().find("signed in"), std::string::npos);
}

TEST(HeadlessCommandLine, HelpAndBadArguments) {
  {
    ChildProcess program({NOVREL_QQ_PATH, "--help"});
    EXPECT_EQ(program.wait_exit(30s), 0);
  }
  ChildProcess program({NOVREL_QQ_PATH, "--headless", "--qq", "10001"});
  EXPECT_EQ(program.wait_exit(30s), 2);
  EXPECT_NE(program.output().find("--password-stdin"), std::string::npos) << program.output();
}

}  // namespace
}  // namespace novrel
