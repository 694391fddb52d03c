// The built program, headless, listening for the OneBot implementation (reverse WebSocket):
// qqsim connects to it, with or without an access token, and a friend message is answered;
// connections with a wrong or missing token are refused with a note and the robot keeps
// listening for the right one; listening beyond loopback without a token does not start.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/text/charset.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using novrel::testing::ChildProcess;

constexpr const char* kListening = "OneBot: listening on 127.0.0.1:";

class OneBotReverse : public ::testing::Test {
 protected:
  OneBotReverse() : folder_("novrel-onebot-reverse-e2e") {
    const std::filesystem::path config = folder_.path() / "config";
    std::filesystem::create_directories(config);
    novrel::testing::write_bytes(config / "reply.ini", novrel::utf8_to_gbk("你好\r\n你好呀"));
  }

  // The robot listening on `address` (port 0: any free one); the token, when given, on stdin.
  std::unique_ptr<ChildProcess> start_robot(const std::string& address, const std::string& token) {
    std::vector<std::string> args = {NOVREL_QQ_PATH,         "--headless", "--auto-reply",
                                     "--onebot-listen",      address,      "--workdir",
                                     folder_.path().string()};
    if (!token.empty()) args.push_back("--access-token-stdin");
    auto robot = std::make_unique<ChildProcess>(args);
    EXPECT_TRUE(robot->started());
    if (!token.empty()) {
      EXPECT_TRUE(robot->write_stdin(token + "\n"));
    }
    return robot;
  }

  // The port the robot says it listens on; 0 when it does not say so in time.
  static int listening_port(ChildProcess& robot) {
    if (!robot.wait_for_output(kListening, 30s) || !robot.wait_for_output("\n", 30s)) return 0;
    const std::string& output = robot.output();
    const std::size_t at = output.find(kListening) + std::string(kListening).size();
    const std::size_t end = output.find_first_not_of("0123456789", at);
    if (end == at || end == std::string::npos) return 0;
    return std::stoi(output.substr(at, end - at));
  }

  // A qqsim that connects to the robot's port, offering `token` (none when empty).
  static std::unique_ptr<qqsim_test::QqsimProcess> start_implementation(int port,
                                                                        const std::string& token) {
    std::vector<std::string> args = {"--onebot-reverse",
                                     "ws://127.0.0.1:" + std::to_string(port) + "/",
                                     "--onebot-reconnect-ms", "50"};
    if (!token.empty()) {
      args.push_back("--onebot-token");
      args.push_back(token);
    }
    return std::make_unique<qqsim_test::QqsimProcess>(QQSIM_PATH, args);
  }

  // A friend's greeting through qqsim reaches the robot and its answer comes back.
  static void expect_friend_answered(qqsim_test::QqsimProcess& sim) {
    sim.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "你好"}});
    EXPECT_TRUE(sim.wait_until(
        [&] {
          for (const json& record : sim.sent()) {
            if (record.value("network", "") == "onebot" &&
                record["to"].get<std::string>() == "10086001" &&
                record["text"].get<std::string>() == "你好呀") {
              return true;
            }
          }
          return false;
        },
        30s))
        << sim.sent().dump();
  }

  novrel::testing::TempFolder folder_;
};

TEST_F(OneBotReverse, ImplementationConnectsAndAFriendIsAnswered) {
  for (const std::string token : {"", "s3cret-token"}) {
    SCOPED_TRACE(token.empty() ? "without a token" : "with a token");
    auto robot = start_robot("127.0.0.1:0", token);
    const int port = listening_port(*robot);
    ASSERT_NE(port, 0) << robot->output();
    auto sim = start_implementation(port, token);
    ASSERT_TRUE(
        robot->wait_for_output("signed in as " + std::string(qqsim_test::DemoAccount::kQq), 30s))
        << robot->output();
    expect_friend_answered(*sim);
    EXPECT_EQ(sim->get("/sim/onebot-state")["reverse_clients"].get<int>(), 1);
    robot->send_signal(SIGTERM);
    EXPECT_EQ(robot->wait_exit(30s), 0);
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().dump();
  }
}

TEST_F(OneBotReverse, WrongOrMissingTokenIsRefusedAndTheRightOneStillGetsIn) {
  auto robot = start_robot("127.0.0.1:0", "s3cret-token");
  const int port = listening_port(*robot);
  ASSERT_NE(port, 0) << robot->output();
  struct Refusal {
    const char* offered;
    const char* note;
  };
  for (const Refusal refusal : {Refusal{"not-the-token", "(wrong access token, HTTP 403)"},
                                Refusal{"", "(no access token, HTTP 401)"}}) {
    SCOPED_TRACE(refusal.note);
    auto intruder = start_implementation(port, refusal.offered);
    EXPECT_TRUE(robot->wait_for_output(refusal.note, 30s)) << robot->output();
    EXPECT_EQ(intruder->get("/sim/onebot-state")["connections_made"].get<int>(), 0);
  }
  EXPECT_EQ(robot->output().find("signed in as"), std::string::npos) << robot->output();
  EXPECT_EQ(robot->output().find("not-the-token"), std::string::npos) << "the token was printed";

  auto sim = start_implementation(port, "s3cret-token");
  ASSERT_TRUE(robot->wait_for_output("signed in as", 30s)) << robot->output();
  expect_friend_answered(*sim);
  robot->send_signal(SIGTERM);
  EXPECT_EQ(robot->wait_exit(30s), 0);
}

TEST_F(OneBotReverse, ListeningBeyondLoopbackWithoutATokenDoesNotStart) {
  auto robot = start_robot("0.0.0.0:0", "");
  EXPECT_TRUE(robot->wait_for_output("needs an access token", 30s)) << robot->output();
  EXPECT_EQ(robot->wait_exit(30s), 2);
  EXPECT_EQ(robot->output().find("OneBot: listening on"), std::string::npos) << robot->output();
}

}  // namespace
