// How the headless program ends, run as the built program against qqsim: each way of ending
// has its exit status, and a stop never waits on a silent server or a stuck plug-in.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text/charset.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/child_process.h"
#include "support/loopback_listener.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using novrel::testing::ChildProcess;
using qqsim_test::DemoAccount;
using qqsim_test::QqsimProcess;

constexpr auto kWait = 60s;
// A stop must be over within this; systemd's stop time is longer, the watchdog shorter.
constexpr auto kStopLimit = 5s;

class HeadlessExits : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_.path() / "config");
    novrel::testing::write_bytes(folder_.path() / "config" / "reply.ini",
                                 novrel::utf8_to_gbk("你好\r\n你好呀"));
  }

  std::vector<std::string> command(const std::string& host_port) const {
    return {
        NOVREL_QQ_PATH, "--headless",     "--auto-reply",     "--server",  host_port,
        "--qq",         DemoAccount::kQq, "--password-stdin", "--workdir", folder_.path().string()};
  }

  // The robot signed in to `sim` and polling; messages (standard error) are read.
  std::unique_ptr<ChildProcess> signed_in_robot(QqsimProcess& sim) {
    auto robot = std::make_unique<ChildProcess>(command(sim.host_port()));
    EXPECT_TRUE(robot->started());
    robot->write_stdin(std::string(DemoAccount::kPassword) + "\n");
    EXPECT_TRUE(robot->wait_for_output("signed in as", kWait)) << robot->output();
    EXPECT_TRUE(sim.wait_until([&] { return sim.state()["waiting_polls"] == 1; }, kWait))
        << "the robot never polled";
    return robot;
  }

  // SIGTERM: the process signs out and is gone, cleanly, within the stop limit.
  static void expect_prompt_sign_out_on_sigterm(ChildProcess& robot, QqsimProcess& sim) {
    const auto stop_at = std::chrono::steady_clock::now();
    robot.send_signal(SIGTERM);
    const std::optional<int> status = robot.wait_exit(kStopLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - stop_at, kStopLimit);
    EXPECT_EQ(status, 0) << robot.output();
    EXPECT_EQ(requests_to(sim, "/channel/logout2"), 1u);
  }
  static std::size_t requests_to(QqsimProcess& sim, const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : sim.requests()) count += request["path"] == path ? 1 : 0;
    return count;
  }

  const novrel::testing::TempFolder folder_{"novrel-exits-e2e"};
};

// Signed in elsewhere: the notice, a sign-out, no new sign-in, status 4.
TEST_F(HeadlessExits, KickedExitsWithFour) {
  QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  auto robot = signed_in_robot(sim);
  sim.inject({{"type", "kick_message"}});
  EXPECT_EQ(robot->wait_exit(kWait), 4) << robot->output();
  EXPECT_NE(robot->output().find("您已被迫下线"), std::string::npos) << robot->output();
  EXPECT_EQ(requests_to(sim, "/channel/logout2"), 1u);
  EXPECT_EQ(requests_to(sim, "/channel/login2"), 1u) << "it fought back";
}

// On OneBot the implementation tells of the account going offline while the link stays up,
// by a bot_offline notice or only by a heartbeat saying it is not online: status 4 as well.
TEST_F(HeadlessExits, OneBotAccountOfflineExitsWithFour) {
  const std::vector<std::string> ways = {"bot_offline notice", "heartbeat online false"};
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    QqsimProcess sim(QQSIM_PATH, {"--onebot-port", "0"});
    ChildProcess robot({NOVREL_QQ_PATH, "--headless", "--auto-reply", "--onebot",
                        "ws://127.0.0.1:" + std::to_string(sim.onebot_port()), "--workdir",
                        folder_.path().string()});
    ASSERT_TRUE(robot.wait_for_output("signed in as", kWait)) << robot.output();
    if (way == ways[0]) {
      sim.inject({{"type", "kick_message"}});
    } else {
      const nlohmann::json heartbeat = {{"time", 1718038000},
                                        {"self_id", std::stoll(DemoAccount::kQq)},
                                        {"post_type", "meta_event"},
                                        {"meta_event_type", "heartbeat"},
                                        {"status", {{"online", false}, {"good", true}}},
                                        {"interval", 5000}};
      sim.raw_post("/sim/onebot-raw", heartbeat.dump(), "application/json");
    }
    EXPECT_EQ(robot.wait_exit(kWait), 4) << robot.output();
    EXPECT_NE(robot.output().find("您已被迫下线"), std::string::npos) << robot.output();
  }
}

// Nobody can type into a pipe: the picture is written, the message says a code is needed,
// status 3 without a login attempt.
TEST_F(HeadlessExits, PictureCodeWithoutATerminalExitsWithThree) {
  QqsimProcess sim(QQSIM_PATH);
  sim.post("/sim/world-option", {{"needs_picture_code", true}});
  ChildProcess robot(command(sim.host_port()));
  ASSERT_TRUE(robot.started());
  robot.write_stdin(std::string(DemoAccount::kPassword) + "\n");
  EXPECT_EQ(robot.wait_exit(kWait), 3) << robot.output();
  EXPECT_NE(robot.output().find("picture code is needed"), std::string::npos) << robot.output();
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_.path() / "verify.png"));
  EXPECT_EQ(requests_to(sim, "/login"), 0u);
}

// Every reply held for a minute, the robot's requests besides the poll (list fills, lookups,
// the answer) in flight: SIGTERM ends them all, the sign-out gets its few seconds, and the
// process is gone well before the replies would come.
TEST_F(HeadlessExits, StopsPromptlyWhileTheServerHoldsEveryReply) {
  QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  auto robot = signed_in_robot(sim);
  const std::size_t seen = sim.requests().size();
  sim.fault({{"path", "*"}, {"mode", "delay"}, {"delay_ms", 60000}, {"count", 1000}});
  sim.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "你好"}});
  ASSERT_TRUE(sim.wait_until(
      [&] {
        const auto requests = sim.requests();
        for (std::size_t i = seen; i < requests.size(); ++i) {
          if (requests[i]["path"] != "/channel/poll2") return true;
        }
        return false;
      },
      kWait))
      << "nothing but polls was asked for";

  expect_prompt_sign_out_on_sigterm(*robot, sim);
  sim.reset();  // lets the held replies go
}

// The start-up is still waiting for the friend list (the robot already polls) when the stop
// comes: the stop ends that request too, signs out and exits in time.
TEST_F(HeadlessExits, StopsPromptlyWhileTheStartUpWaitsForTheFriendList) {
  QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  sim.fault({{"path", "/api/get_user_friends2"}, {"mode", "delay"}, {"delay_ms", 60000}});
  auto robot = signed_in_robot(sim);
  ASSERT_TRUE(
      sim.wait_until([&] { return requests_to(sim, "/api/get_user_friends2") == 1; }, kWait));

  expect_prompt_sign_out_on_sigterm(*robot, sim);
  sim.reset();  // lets the held reply go
}

// A plug-in whose plugmain never returns: the stop gives up on it in time, names it and
// ends with status 1.
TEST_F(HeadlessExits, StuckPluginIsNamedAndTheProcessEndsInTime) {
  QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  const std::filesystem::path plugin = folder_.path() / "plugin" / "stuck.vxp.so";
  std::filesystem::create_directories(plugin.parent_path());
  std::filesystem::copy_file(std::filesystem::path(TEST_PLUGIN_DIR) / "blocking.vxp.so", plugin);
  novrel::testing::write_bytes(folder_.path() / "plugin" / "stuck.vxp.so.ini", "1");
  const std::filesystem::path mark = folder_.path() / "blocked";
  ::setenv("NOVREL_TEST_BLOCKED_MARK", mark.c_str(), 1);
  auto robot = signed_in_robot(sim);
  ::unsetenv("NOVREL_TEST_BLOCKED_MARK");

  sim.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "block"}});
  ASSERT_TRUE(sim.wait_until([&] { return std::filesystem::exists(mark); }, kWait))
      << "the plug-in was never called";

  const auto stop_at = std::chrono::steady_clock::now();
  robot->send_signal(SIGTERM);
  const std::optional<int> status = robot->wait_exit(kStopLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, kStopLimit);
  EXPECT_EQ(status, 1) << robot->output();
  EXPECT_NE(robot->output().find("the plug-in stuck.vxp.so"), std::string::npos) << robot->output();
}

// Nothing listens yet: "无法连接服务器" with the reason, tries again with growing pauses, and
// signs in once the server is there.
TEST_F(HeadlessExits, UnreachableServerIsToldAndTriedAgain) {
  int port = 0;
  {
    novrel::testing::LoopbackListener taken([](int connection) { ::close(connection); });
    port = taken.port();
  }  // free again, and nobody listens on it
  ChildProcess robot(command("127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(robot.started());
  robot.write_stdin(std::string(DemoAccount::kPassword) + "\n");
  ASSERT_TRUE(robot.wait_for_output("trying again in 2 s", kWait)) << robot.output();
  EXPECT_NE(robot.output().find("无法连接服务器："), std::string::npos) << robot.output();
  EXPECT_EQ(robot.output().find("未知错误"), std::string::npos) << robot.output();

  QqsimProcess sim(QQSIM_PATH, {"--port", std::to_string(port), "--poll-hold-ms", "20000"});
  ASSERT_EQ(sim.port(), port);
  ASSERT_TRUE(robot.wait_for_output("signed in as", kWait)) << robot.output();
  robot.send_signal(SIGTERM);
  EXPECT_EQ(robot.wait_exit(kWait), 0) << robot.output();
}

}  // namespace
