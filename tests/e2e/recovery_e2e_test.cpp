// The robot stays signed in: qqsim ends the session, hands out a new ptwebqq, refuses the
// channel, delivers a message twice or goes away and comes back; the robot answers every
// message exactly once. The times asked for are the deadlines of the waits.
#include <signal.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "e2e/robot_fixture.h"
#include "support/child_process.h"

namespace novrel::testing {
namespace {

const char* const kFriend = "10086001";

ConfigFiles echo_config() {
  ConfigFiles files;
  files.plugins = {"echo"};  // "复读 X" is answered " X"
  return files;
}

class RobotRecovers : public RobotE2e {
 protected:
  void SetUp() override {
    RobotE2e::SetUp();
    write_config(echo_config());
    start_robot();
    ASSERT_TRUE(polling());
  }

  // The robot holds a poll of its current session.
  bool polling(std::chrono::milliseconds limit = 10s) {
    return sim_->wait_until(
        [&] {
          const Json state = sim_->state();
          return state["signed_in"].get<bool>() && state["waiting_polls"] == 1;
        },
        limit);
  }

  int count_requests(const std::string& path) {
    int count = 0;
    for (const Json& request : sim_->requests()) count += request["path"] == path ? 1 : 0;
    return count;
  }

  // How often each text was sent since `from`.
  std::map<std::string, int> answer_counts(std::size_t from = 0) {
    std::map<std::string, int> counts;
    for (const std::string& text : texts(sim_->sent(), from)) ++counts[text];
    return counts;
  }
};

TEST_F(RobotRecovers, DroppedSessionIsRenewedWithin5sAndEveryMessageOfTheGapAnsweredOnce) {
  for (int retcode : {121, 103}) {
    SCOPED_TRACE(retcode);
    const std::size_t sent_before = sim_->sent().size();
    const int logins_before = count_requests("/login");
    sim_->post("/sim/drop-session", {{"retcode", retcode}});
    std::map<std::string, int> expected;
    for (int i = 1; i <= 20; ++i) {
      const std::string n = std::to_string(retcode) + "-" + std::to_string(i);
      friend_says(kFriend, "复读 " + n);
      expected[" " + n] = 1;
    }
    EXPECT_TRUE(polling(5s)) << "not polling again within 5 s";
    fence(sent_before);
    expected[kFenceAnswer] = 1;
    EXPECT_EQ(answer_counts(sent_before), expected);
    EXPECT_EQ(count_requests("/login"), logins_before) << "the channel login was enough";
  }
}

// 116 hands out the next ptwebqq: the channel login after the next drop needs that one.
TEST_F(RobotRecovers, Retcode116PtwebqqServesTheNextChannelLogin) {
  sim_->fault({{"path", "/channel/poll2"}, {"mode", "retcode"}, {"retcode", 116}});
  const std::string old_ptwebqq = sim_->state()["ptwebqq"];
  friend_says(kFriend, "复读 before 116");  // ends the held poll: the next one gets the 116
  ASSERT_TRUE(sim_->wait_until([&] { return sim_->state()["ptwebqq"] != old_ptwebqq; }, 10s));
  ASSERT_TRUE(polling());
  sim_->post("/sim/drop-session", {{"retcode", 121}});
  ASSERT_TRUE(polling(5s));
  EXPECT_EQ(count_requests("/login"), 1) << "the new ptwebqq opened the channel";
  friend_says(kFriend, "复读 after 116");
  fence(0);
  EXPECT_EQ(answer_counts(), (std::map<std::string, int>{
                                 {" before 116", 1}, {" after 116", 1}, {kFenceAnswer, 1}}));
}

TEST_F(RobotRecovers, RefusedChannelLoginSignsInAgainWithThePassword) {
  sim_->post("/sim/drop-session", {{"retcode", 121}, {"expire_login", true}});
  friend_says(kFriend, "复读 again");
  ASSERT_TRUE(polling(30s));
  EXPECT_EQ(count_requests("/login"), 2);
  fence(0);
  EXPECT_EQ(answer_counts(), (std::map<std::string, int>{{" again", 1}, {kFenceAnswer, 1}}));
}

TEST_F(RobotRecovers, MessageDeliveredTwiceIsAnsweredOnce) {
  sim_->inject(Json::array({{{"type", "message"},
                             {"from_qq", kFriend},
                             {"text", "复读 twice"},
                             {"twice", true}},
                            {{"type", "group_message"},
                             {"group", "249818602"},
                             {"from_qq", "20086001"},
                             {"text", "复读 group twice"},
                             {"twice", true}}}));
  fence(0);
  EXPECT_EQ(answer_counts(), (std::map<std::string, int>{
                                 {" twice", 1}, {" group twice", 1}, {kFenceAnswer, 1}}));
}

// A send the channel refused for the session goes again once the session is good.
TEST_F(RobotRecovers, SendRefusedForTheSessionIsSentLater) {
  sim_->fault({{"path", "/channel/send_buddy_msg2"}, {"mode", "retcode"}, {"retcode", 103}});
  friend_says(kFriend, "复读 held");
  fence(0);
  EXPECT_EQ(answer_counts(), (std::map<std::string, int>{{" held", 1}, {kFenceAnswer, 1}}));
}

// The built program, headless, against its own qqsim; its messages (standard error) are read.
class HeadlessRecovers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_.path() / "config");
    write_bytes(folder_.path() / "config" / "reply.ini", gbk("你好\r\n你好呀"));
  }

  // Signed in to `sim` with the password on standard input (a pipe) and polling.
  std::unique_ptr<ChildProcess> signed_in_robot(qqsim_test::QqsimProcess& sim) {
    auto robot = std::make_unique<ChildProcess>(std::vector<std::string>{
        NOVREL_QQ_PATH, "--headless", "--auto-reply", "--server", sim.host_port(), "--qq",
        qqsim_test::DemoAccount::kQq, "--password-stdin", "--workdir", folder_.path().string()});
    EXPECT_TRUE(robot->started());
    robot->write_stdin(std::string(qqsim_test::DemoAccount::kPassword) + "\n");
    EXPECT_TRUE(polling(sim, 60s)) << "the robot never polled";
    return robot;
  }

  static bool polling(qqsim_test::QqsimProcess& sim, std::chrono::milliseconds limit) {
    return sim.wait_until(
        [&] {
          const Json state = sim.state();
          return state["signed_in"].get<bool>() && state["waiting_polls"] == 1;
        },
        limit);
  }

  const TempFolder folder_{"novrel-headless-recovery"};
};

// qqsim killed and started again on the same port: the headless robot signs in again by itself
// with the password it was given at start, and answers.
TEST_F(HeadlessRecovers, SignsInAgainAfterTheServerCameBackWithin70s) {
  qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  auto robot = signed_in_robot(sim);

  sim.kill_and_restart();
  ASSERT_TRUE(polling(sim, 70s)) << "not signed in again within 70 s";
  sim.inject({{"type", "message"}, {"from_qq", kFriend}, {"text", "你好"}});
  ASSERT_TRUE(sim.wait_until([&] { return sim.sent().size() == 1; }, 60s));
  EXPECT_EQ(sim.sent()[0]["text"], "你好呀");

  robot->send_signal(SIGTERM);
  EXPECT_EQ(robot->wait_exit(60s), 0) << robot->output();
  EXPECT_EQ(robot->output().find(qqsim_test::DemoAccount::kPassword), std::string::npos)
      << "the password was printed";
}

// Each change of the connection's state is one line, on either network: online, reconnecting
// (with the reason), online again; the OneBot link's own words stay out once the robot runs.
TEST_F(HeadlessRecovers, EachChangeOfTheConnectionIsOneLine) {
  {
    SCOPED_TRACE("WebQQ");
    qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
    auto robot = signed_in_robot(sim);
    ASSERT_TRUE(robot->wait_for_output("connection: 在线", 60s)) << robot->output();
    sim.post("/sim/drop-session", {{"retcode", 121}});
    ASSERT_TRUE(robot->wait_for_output("connection: 在线", 2, 60s)) << robot->output();
    EXPECT_EQ(robot->occurrences("connection: "), 3) << robot->output();
    EXPECT_EQ(robot->occurrences("connection: 正在重连… ("), 1) << robot->output();
    robot->send_signal(SIGTERM);
    EXPECT_EQ(robot->wait_exit(60s), 0) << robot->output();
  }
  {
    SCOPED_TRACE("OneBot");
    qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--onebot-port", "0"});
    ChildProcess robot({NOVREL_QQ_PATH, "--headless", "--auto-reply", "--onebot",
                        "ws://127.0.0.1:" + std::to_string(sim.onebot_port()), "--workdir",
                        folder_.path().string()});
    ASSERT_TRUE(robot.wait_for_output("connection: 在线", 60s)) << robot.output();
    ASSERT_TRUE(robot.wait_for_output("signed in as", 60s)) << robot.output();
    sim.post("/sim/onebot-drop", Json::object());
    ASSERT_TRUE(robot.wait_for_output("connection: 在线", 2, 60s)) << robot.output();
    EXPECT_EQ(robot.occurrences("connection: "), 3) << robot.output();
    EXPECT_EQ(robot.occurrences("connection: 正在重连… ("), 1) << robot.output();
    const std::string since_signed_in = robot.output().substr(robot.output().find("signed in as"));
    EXPECT_EQ(since_signed_in.find("\nOneBot: "), std::string::npos) << robot.output();
    robot.send_signal(SIGTERM);
    EXPECT_EQ(robot.wait_exit(60s), 0) << robot.output();
  }
}

// Signing in again needs a picture code and nobody can type one into a pipe: the picture is
// written, the message says so, and the run ends with status 3.
TEST_F(HeadlessRecovers, PictureCodeForSigningInAgainWithoutATerminalExitsWithThree) {
  qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  auto robot = signed_in_robot(sim);
  ASSERT_TRUE(robot->wait_for_output("signed in as", 60s)) << robot->output();
  sim.post("/sim/world-option", {{"needs_picture_code", true}});
  sim.post("/sim/drop-session", {{"retcode", 121}, {"expire_login", true}});
  EXPECT_EQ(robot->wait_exit(60s), 3) << robot->output();
  EXPECT_NE(robot->output().find("picture code is needed"), std::string::npos)
      << robot->output();
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_.path() / "verify.png"));
}

}  // namespace
}  // namespace novrel::testing
