// The built program, headless with --auto-reply, against qqsim: it answers and prints one
// line per message box entry on standard output, and ends cleanly on SIGTERM.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text/charset.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using novrel::testing::ChildProcess;

// Whether the running process has any of Qt's libraries mapped.
bool maps_qt(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libQt") != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (int i = 0; i < 2; ++i) {
    const auto tab = line.find('\t', start);
    if (tab == std::string::npos) break;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// The headless robot with auto-reply against qqsim's demo account; its log lines are read.
ChildProcess headless_robot(qqsim_test::QqsimProcess& sim, const std::filesystem::path& workdir) {
  return ChildProcess(
      {NOVREL_QQ_PATH, "--headless", "--auto-reply", "--server", sim.host_port(), "--qq",
       qqsim_test::DemoAccount::kQq, "--password-stdin", "--workdir", workdir.string()},
      ChildProcess::Reads::kStandardOutput);
}

TEST(HeadlessRobot, AnswersAndPrintsOneEscapedLinePerEntry) {
  qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  const novrel::testing::TempFolder folder("novrel-headless-e2e");
  const std::filesystem::path& workdir = folder.path();
  std::filesystem::create_directories(workdir / "config");
  novrel::testing::write_bytes(workdir / "config" / "reply.ini",
                               novrel::utf8_to_gbk("你好\r\n你好呀"));

  ChildProcess robot = headless_robot(sim, workdir);
  ASSERT_TRUE(robot.started());
  EXPECT_TRUE(robot.write_stdin(std::string(qqsim_test::DemoAccount::kPassword) + "\n"));
  ASSERT_TRUE(sim.wait_until([&] { return sim.state()["waiting_polls"] == 1; }, 60s))
      << "the robot never polled";
  EXPECT_FALSE(maps_qt(robot.pid())) << "the headless robot loaded Qt";

  sim.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "你好\\ a\r\nb"}});
  const std::vector<std::string> fields = split_tabs(robot.read_line(60s));
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], "好友");
  EXPECT_NE(fields[1].find(':'), std::string::npos) << fields[1];
  // The text as the event carries it: JSON escapes, then the line's own escaping of '\'.
  EXPECT_EQ(fields[2], "来自好友：10086001的消息：你好\\\\\\\\ a\\\\r\\\\nb\"");
  ASSERT_TRUE(sim.wait_until([&] { return sim.sent().size() == 1; }, 60s));
  EXPECT_EQ(sim.sent()[0]["text"], "你好呀");

  robot.send_signal(SIGTERM);
  EXPECT_EQ(robot.wait_exit(60s), 0);
  EXPECT_FALSE(sim.state()["signed_in"].get<bool>()) << "signed out on SIGTERM";
  EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump();
}

// A reply that is a picture's send code goes out as that picture: the headless robot loads
// the picture list after the sign-in, as the main window does.
TEST(HeadlessRobot, SendsPicturesForTheirSendCodes) {
  qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  const novrel::testing::TempFolder folder("novrel-headless-pictures");
  const std::filesystem::path& workdir = folder.path();
  std::filesystem::create_directories(workdir / "config");
  novrel::testing::write_bytes(workdir / "config" / "reply.ini",
                               novrel::utf8_to_gbk("图片\r\n[pic2]"));
  const nlohmann::json pictures = sim.state()["pictures"];
  ASSERT_GE(pictures.size(), 2u);

  ChildProcess robot = headless_robot(sim, workdir);
  ASSERT_TRUE(robot.started());
  EXPECT_TRUE(robot.write_stdin(std::string(qqsim_test::DemoAccount::kPassword) + "\n"));
  ASSERT_TRUE(sim.wait_until([&] { return sim.state()["waiting_polls"] == 1; }, 60s))
      << "the robot never polled";

  sim.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "图片"}});
  ASSERT_TRUE(sim.wait_until([&] { return sim.sent().size() == 1; }, 60s));
  // A picture goes out with a line break after it.
  EXPECT_EQ(sim.sent()[0]["text"], "[pic " + pictures[1].get<std::string>() + "]\n");

  robot.send_signal(SIGTERM);
  EXPECT_EQ(robot.wait_exit(60s), 0);
}

}  // namespace
