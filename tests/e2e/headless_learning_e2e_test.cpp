// The built program, headless, keeps what friends teach: a pair learned by chat is in
// config/reply.ini after a SIGTERM (and answers after a restart), and shortly after the
// learning even when the program is then killed outright.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/common/stored_file.h"
#include "core/text/charset.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using novrel::testing::ChildProcess;

class HeadlessLearning : public ::testing::Test {
 protected:
  std::filesystem::path reply_file() const { return folder_.path() / "config" / "reply.ini"; }

  // Starts the robot (answers on) and waits for its first poll.
  std::unique_ptr<ChildProcess> start_robot() {
    auto robot = std::make_unique<ChildProcess>(std::vector<std::string>{
        NOVREL_QQ_PATH, "--headless", "--auto-reply", "--server", sim_.host_port(), "--qq",
        qqsim_test::DemoAccount::kQq, "--password-stdin", "--workdir", folder_.path().string()});
    EXPECT_TRUE(robot->started());
    EXPECT_TRUE(robot->write_stdin(std::string(qqsim_test::DemoAccount::kPassword) + "\n"));
    EXPECT_TRUE(sim_.wait_until([&] { return sim_.state()["waiting_polls"] == 1; }, 60s))
        << "the robot never polled";
    return robot;
  }

  // A friend message; waits until the robot answered it and returns the answer.
  std::string say(const std::string& text) {
    const std::size_t before = sim_.sent().size();
    sim_.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", text}});
    if (!sim_.wait_until([&] { return sim_.sent().size() > before; }, 60s)) return {};
    return sim_.sent()[before]["text"].get<std::string>();
  }

  bool file_holds(const std::string& utf8) const {
    const auto bytes = novrel::read_whole_file(reply_file());
    return bytes && bytes->find(novrel::utf8_to_gbk(utf8)) != std::string::npos;
  }

  qqsim_test::QqsimProcess sim_{QQSIM_PATH, {"--poll-hold-ms", "20000"}};
  novrel::testing::TempFolder folder_{"novrel-learning-e2e"};
};

TEST_F(HeadlessLearning, TaughtPairOutlivesSigtermAndAnswersAfterRestart) {
  auto robot = start_robot();
  EXPECT_EQ(say("@问：你是谁 答：我是机器人"), "学习成功！对我说你是谁试试！");
  robot->send_signal(SIGTERM);
  EXPECT_EQ(robot->wait_exit(60s), 0);
  EXPECT_TRUE(file_holds("你是谁\r\n我是机器人"));

  robot = start_robot();
  EXPECT_EQ(say("你是谁"), "我是机器人");
  robot->send_signal(SIGTERM);
  EXPECT_EQ(robot->wait_exit(60s), 0);
  EXPECT_TRUE(sim_.violations().empty()) << sim_.violations().dump();
}

// Two pairs in a row: the second falls within the two seconds after the first write, so it
// reaches the file only through the gathered write that follows; the kill comes after it.
TEST_F(HeadlessLearning, PairsLearnedJustBeforeAKillAreInTheFile) {
  auto robot = start_robot();
  EXPECT_EQ(say("@问：天气 答：晴"), "学习成功！对我说天气试试！");
  EXPECT_EQ(say("@问：早上好 答：早"), "学习成功！对我说早上好试试！");
  EXPECT_TRUE(sim_.wait_until([&] { return file_holds("早上好\r\n早"); }, 30s))
      << "the second pair never reached the file";
  robot->send_signal(SIGKILL);
  EXPECT_EQ(robot->wait_exit(60s), -SIGKILL);
  EXPECT_EQ(novrel::read_whole_file(reply_file()),
            novrel::utf8_to_gbk("天气\r\n晴\r\n\r\n早上好\r\n早"));
}

// A reply file that cannot be read is told at start and never written over; what friends
// teach still answers for the rest of the run, and each refused save is told.
TEST_F(HeadlessLearning, UnreadableReplyFileIsToldAndNeverSavedOver) {
  std::filesystem::create_directories(reply_file());
  auto robot = start_robot();
  EXPECT_TRUE(robot->wait_for_output("无法读取词库文件config/reply.ini", 30s));
  EXPECT_EQ(say("@问：你是谁 答：我是机器人"), "学习成功！对我说你是谁试试！");
  EXPECT_EQ(say("你是谁"), "我是机器人");
  EXPECT_TRUE(robot->wait_for_output("词库保存失败", 30s));
  robot->send_signal(SIGTERM);
  EXPECT_EQ(robot->wait_exit(60s), 0);
  EXPECT_TRUE(std::filesystem::is_directory(reply_file()));
}

}  // namespace
