// One scripted conversation played to the built program over WebQQ and over OneBot (both
// faces of qqsim) gives the same answers, the same log lines and the same reply.ini.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/stored_file.h"
#include "core/settings/settings_file.h"
#include "core/settings/settings_form.h"
#include "core/text/charset.h"
#include "support/child_process.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using novrel::testing::ChildProcess;

// Chooses which face of qqsim one run talks to; `play` uses it both to build the robot's arguments
// and to pick out that face's sends.
enum class Face { WebQq, OneBot };

// What one run leaves behind; the test compares the WebQQ and OneBot runs field by field.
struct Transcript {
  std::vector<std::string> answers;    // the texts sent, in order
  std::vector<std::string> log_lines;  // category and text (the time left out)
  std::string reply_file;              // config/reply.ini after the end
};

// A function-local static, so both runs play the very same events; each of the five is expected to
// draw exactly one answer.
const std::vector<json>& conversation() {
  static const std::vector<json> events = {
      {{"type", "message"},
       {"from_qq", "10086001"},
       {"content", json::array({"你好", json::array({"face", 14})})}},
      {{"type", "group_message"},
       {"group", "249818602"},
       {"from_qq", "20086001"},
       {"text", "你好 大家"}},
      {{"type", "sess_message"},
       {"group", "126658727"},
       {"from_qq", "20086002"},
       {"text", "你好 在吗"}},
      {{"type", "message"}, {"from_qq", "10086001"}, {"text", "@问：你是谁 答：我是机器人"}},
      {{"type", "message"}, {"from_qq", "10086001"}, {"text", "你是谁"}},
  };
  return events;
}

// The texts sent over `face`, in order.
std::vector<std::string> sent_texts(qqsim_test::QqsimProcess& sim, Face face) {
  std::vector<std::string> texts;
  for (const json& record : sim.sent()) {
    // A record with no "network" field counts as a WebQQ send, because the default "" is not
    // "onebot".
    const bool onebot = record.value("network", "") == "onebot";
    if (onebot == (face == Face::OneBot)) texts.push_back(record["text"].get<std::string>());
  }
  return texts;
}

Transcript play(Face face) {
  // Each run starts its own qqsim and temporary folder, so nothing one face learned can leak into
  // the other; the OneBot port is read back later through onebot_port().
  qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000", "--onebot-port", "0"});
  const novrel::testing::TempFolder folder("novrel-parity");
  const std::filesystem::path config = folder.path() / "config";
  std::filesystem::create_directories(config);
  // Stored in GBK with CRLF line ends; the pair answers "你好" with "你好呀[bq14]".
  novrel::testing::write_bytes(config / "reply.ini", novrel::utf8_to_gbk("你好\r\n你好呀[bq14]"));
  // The stored defaults (a group is answered at the stored reply chance).
  novrel::testing::write_bytes(config / "vxset.ini",
                               novrel::format_settings_text(novrel::SettingsForm::initial()));

  std::vector<std::string> args = {NOVREL_QQ_PATH, "--headless", "--auto-reply", "--workdir",
                                   folder.path().string()};
  if (face == Face::WebQq) {
    args.insert(args.end(), {"--server", sim.host_port(), "--qq", qqsim_test::DemoAccount::kQq,
                             "--password-stdin"});
  } else {
    args.insert(args.end(), {"--onebot", "ws://127.0.0.1:" + std::to_string(sim.onebot_port())});
  }
  // Reading standard output lets read_line below take the robot's log lines one at a time.
  ChildProcess robot(args, ChildProcess::Reads::kStandardOutput);
  EXPECT_TRUE(robot.started());
  if (face == Face::WebQq) {
    EXPECT_TRUE(robot.write_stdin(std::string(qqsim_test::DemoAccount::kPassword) + "\n"));
    EXPECT_TRUE(sim.wait_until([&] { return sim.state()["waiting_polls"] == 1; }, 60s));
  }
  // (OneBot events said before the robot is there are held for it.)

  Transcript transcript;
  for (const json& event : conversation()) {
    // Counted before the event is injected, so the wait below is satisfied only by a new answer on
    // this face.
    const std::size_t before = sent_texts(sim, face).size();
    sim.inject(event);
    // Each event is expected to log exactly one line. The field between the first and second tab
    // is dropped, so "A\tB\tC" is kept as "A|C".
    const std::string line = robot.read_line(30s);
    const auto tab = line.find('\t');
    const auto second = line.find('\t', tab + 1);
    transcript.log_lines.push_back(line.substr(0, tab) + "|" + line.substr(second + 1));
    EXPECT_TRUE(sim.wait_until([&] { return sent_texts(sim, face).size() > before; }, 30s))
        << event.dump();
  }
  // Taken after the last event, so this holds every answer of the run in send order.
  transcript.answers = sent_texts(sim, face);
  robot.send_signal(SIGTERM);
  EXPECT_EQ(robot.wait_exit(30s), 0);
  // A missing reply.ini reads as an empty string, so both runs still compare equal in that case.
  transcript.reply_file = novrel::read_whole_file(config / "reply.ini").value_or("");
  // Protocol violations are checked only for the OneBot face.
  if (face == Face::OneBot) {
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump();
  }
  return transcript;
}

TEST(NetworkParity, SameConversationSameAnswersLogAndReplyFile) {
  const Transcript webqq = play(Face::WebQq);
  const Transcript onebot = play(Face::OneBot);
  ASSERT_EQ(webqq.answers.size(), conversation().size());
  EXPECT_EQ(webqq.answers, onebot.answers);
  EXPECT_EQ(webqq.log_lines, onebot.log_lines);
  EXPECT_EQ(webqq.reply_file, onebot.reply_file);
  // Besides matching each other, both files must hold the pair learned during the conversation, in
  // GBK with CRLF.
  EXPECT_NE(webqq.reply_file.find(novrel::utf8_to_gbk("你是谁\r\n我是机器人")), std::string::npos);
}

}  // namespace
