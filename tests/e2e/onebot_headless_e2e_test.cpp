// The built program, headless on qqsim's OneBot face: it signs in through get_login_info,
// answers friend, group and session messages, learns, answers pokes, runs the group
// administration, survives a dropped link without losing a message, and ends with status 2
// when the token is refused.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/group_admin_file.h"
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

constexpr const char* kToken = "s3cret-token";
constexpr const char* kGroup = "249818602";

class OneBotHeadless : public ::testing::Test {
 protected:
  OneBotHeadless()
      : sim_(QQSIM_PATH,
             {"--onebot-port", "0", "--onebot-token", kToken, "--onebot-heartbeat-ms", "1000"}),
        folder_("novrel-onebot-e2e") {
    const std::filesystem::path config = folder_.path() / "config";
    std::filesystem::create_directories(config);
    novrel::testing::write_bytes(config / "reply.ini", novrel::utf8_to_gbk("你好\r\n你好呀"));
    novrel::SettingsForm form = novrel::SettingsForm::initial();
    form.shake_reply = novrel::utf8_to_gbk("别震了");
    form.group_admin = true;
    form.auto_agree = true;
    novrel::testing::write_bytes(config / "vxset.ini", novrel::format_settings_text(form));
    novrel::testing::write_bytes(
        config / "group.ini",
        novrel::format_group_admin_file({{kGroup, "30002", novrel::utf8_to_gbk("不欢迎你")}}));
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(sim_.onebot_port()); }

  std::unique_ptr<ChildProcess> start_robot(const std::string& token) {
    auto robot = std::make_unique<ChildProcess>(
        std::vector<std::string>{NOVREL_QQ_PATH, "--headless", "--auto-reply", "--onebot", url(),
                                 "--access-token-stdin", "--workdir", folder_.path().string()});
    EXPECT_TRUE(robot->started());
    EXPECT_TRUE(robot->write_stdin(token + "\n"));
    return robot;
  }

  // The OneBot sends recorded so far.
  std::vector<json> sent() {
    std::vector<json> records;
    for (const json& record : sim_.sent()) {
      if (record.value("network", "") == "onebot") records.push_back(record);
    }
    return records;
  }

  // Waits for the next send after the `seen` ones and returns it (null at the deadline).
  json next_sent(std::size_t& seen) {
    json found;
    sim_.wait_until(
        [&] {
          const std::vector<json> records = sent();
          if (records.size() <= seen) return false;
          found = records[seen];
          return true;
        },
        30s);
    if (!found.is_null()) ++seen;
    return found;
  }

  // Waits for a send to the group whose text holds `part` (other sends may come between).
  bool sent_to_group_containing(const std::string& part) {
    return sim_.wait_until(
        [&] {
          for (const json& record : sent()) {
            if (record["to"].get<std::string>() == kGroup &&
                record["text"].get<std::string>().find(part) != std::string::npos) {
              return true;
            }
          }
          return false;
        },
        30s);
  }

  qqsim_test::QqsimProcess sim_;
  novrel::testing::TempFolder folder_;
};

TEST_F(OneBotHeadless, SignsInAndAnswersEveryKindOfEvent) {
  auto robot = start_robot(kToken);
  ASSERT_TRUE(
      robot->wait_for_output("signed in as " + std::string(qqsim_test::DemoAccount::kQq), 30s));
  // The lists are read from the implementation, not from WebQQ.
  ASSERT_TRUE(sim_.wait_until(
      [&] {
        bool friends = false, groups = false;
        for (const json& request : sim_.requests()) {
          friends = friends || request.value("action", "") == "get_friend_list";
          groups = groups || request.value("action", "") == "get_group_list";
        }
        return friends && groups;
      },
      30s));

  std::size_t seen = 0;
  struct Case {
    const char* what;
    json event;
    std::string to;
    json group;  // null for a private send
    std::string text;
  };
  const std::vector<Case> cases = {
      {"friend text",
       {{"type", "message"}, {"from_qq", "10086001"}, {"text", "你好"}},
       "10086001",
       nullptr,
       "你好呀"},
      {"group text",
       {{"type", "group_message"}, {"group", kGroup}, {"from_qq", "20086001"}, {"text", "你好"}},
       kGroup,
       nullptr,
       "你好呀"},
      {"learning",
       {{"type", "message"}, {"from_qq", "10086001"}, {"text", "@问：你是谁 答：我是机器人"}},
       "10086001",
       nullptr,
       "学习成功！对我说你是谁试试！"},
      {"learned pair",
       {{"type", "message"}, {"from_qq", "10086001"}, {"text", "你是谁"}},
       "10086001",
       nullptr,
       "我是机器人"},
      {"poke", {{"type", "shake_message"}, {"from_qq", "10086001"}}, "10086001", nullptr, "别震了"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.inject(c.event);
    const json record = next_sent(seen);
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["to"].get<std::string>(), c.to);
    EXPECT_EQ(record["text"].get<std::string>(), c.text);
  }

  // A session message goes back through the group it came by.
  sim_.inject({{"type", "sess_message"},
               {"group", "126658727"},
               {"from_qq", "20086002"},
               {"text", "你好"}});
  json record = next_sent(seen);
  ASSERT_FALSE(record.is_null());
  EXPECT_EQ(record["action"], "send_private_msg");
  EXPECT_EQ(record["to"].get<std::string>(), "20086002");
  EXPECT_EQ(record["text"].get<std::string>(), "你好呀");
  EXPECT_FALSE(record["params"]["group_id"].is_null()) << record.dump();

  // Join requests: one refused with the list's reason, one accepted; a listed member who
  // joins anyway is removed, anyone else welcomed.
  sim_.inject(json::array({{{"type", "sys_g_msg"},
                            {"group", kGroup},
                            {"msg_type", 35},
                            {"op_type", 0},
                            {"member_qq", "30002"},
                            {"msg", "让我进"}},
                           {{"type", "sys_g_msg"},
                            {"group", kGroup},
                            {"msg_type", 35},
                            {"op_type", 0},
                            {"member_qq", "30003"},
                            {"msg", "我也要"}}}));
  ASSERT_TRUE(sim_.wait_until([&] { return sim_.state()["join_answers"].size() == 2; }, 30s))
      << sim_.state()["join_answers"].dump();
  const std::string answers = sim_.state()["join_answers"].dump();
  EXPECT_NE(answers.find("不欢迎你"), std::string::npos) << answers;

  sim_.inject({{"type", "sys_g_msg"},
               {"group", kGroup},
               {"msg_type", 33},
               {"op_type", 1},
               {"member_qq", "30002"}});
  ASSERT_TRUE(sim_.wait_until([&] { return sim_.state()["kicks"].size() == 1; }, 30s));
  EXPECT_NE(sim_.state()["kicks"].dump().find("30002"), std::string::npos);

  sim_.inject({{"type", "sys_g_msg"},
               {"group", kGroup},
               {"msg_type", 33},
               {"op_type", 1},
               {"member_qq", "30004"}});
  EXPECT_TRUE(sent_to_group_containing("30004,欢迎你加入群"));

  // Leaving and becoming an administrator are announced to the group.
  struct Change {
    int msg_type;
    int op_type;
    const char* member;
    const char* phrase;  // of the announcement
  };
  const Change changes[] = {
      {34, 2, "20086001", "离开了本群"},
      {44, 1, "20086002", "成为了管理"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.phrase);
    sim_.inject({{"type", "sys_g_msg"},
                 {"group", kGroup},
                 {"msg_type", change.msg_type},
                 {"op_type", change.op_type},
                 {"member_qq", change.member}});
    EXPECT_TRUE(sent_to_group_containing(change.phrase));
  }

  robot->send_signal(SIGTERM);
  EXPECT_EQ(robot->wait_exit(30s), 0);
  EXPECT_TRUE(sim_.violations().empty()) << sim_.violations().dump();
}

// The implementation drops the link; a message said while it is down is delivered once the
// robot is back, and answered.
TEST_F(OneBotHeadless, ReconnectsAfterADropAndLosesNoMessage) {
  auto robot = start_robot(kToken);
  ASSERT_TRUE(robot->wait_for_output("signed in as", 30s));
  const int made = sim_.get("/sim/onebot-state")["connections_made"].get<int>();
  sim_.post("/sim/onebot-drop", json::object());
  sim_.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "你好"}});
  ASSERT_TRUE(robot->wait_for_output("OneBot", 30s));
  ASSERT_TRUE(sim_.wait_until(
      [&] { return sim_.get("/sim/onebot-state")["connections_made"].get<int>() > made; }, 30s));
  std::size_t seen = 0;
  const json record = next_sent(seen);
  ASSERT_FALSE(record.is_null());
  EXPECT_EQ(record["text"].get<std::string>(), "你好呀");
  robot->send_signal(SIGTERM);
  EXPECT_EQ(robot->wait_exit(30s), 0);
}

TEST_F(OneBotHeadless, WrongTokenIsAClearMessageAndExitStatusTwo) {
  auto robot = start_robot("not-the-token");
  EXPECT_TRUE(robot->wait_for_output("refused the access token", 30s));
  EXPECT_EQ(robot->wait_exit(30s), 2);
}

// config/onebot.ini alone names the link: the robot signs in with the file's token and never
// prints it. A flag naming another place wins over the file, and the file's token does not go
// there.
TEST_F(OneBotHeadless, LinkFromConfigFileAndTheTokenStaysSecret) {
  const std::filesystem::path config = folder_.path() / "config";
  const auto store_link = [&](const std::string& address) {
    novrel::testing::write_bytes(config / "onebot.ini", "[onebot]\nmode=forward\naddress=" +
                                                            address + "\ntoken=" + kToken + "\n");
  };
  store_link(url() + "/");
  {
    ChildProcess robot({NOVREL_QQ_PATH, "--headless", "--workdir", folder_.path().string()});
    ASSERT_TRUE(robot.started());
    ASSERT_TRUE(
        robot.wait_for_output("signed in as " + std::string(qqsim_test::DemoAccount::kQq), 30s))
        << robot.output();
    robot.send_signal(SIGTERM);
    EXPECT_EQ(robot.wait_exit(30s), 0);
    EXPECT_EQ(robot.output().find(kToken), std::string::npos);
  }
  {
    // The file names another place now: the flag's address wins and gets no token, and the
    // refusal is reported without the token.
    store_link(url() + "/other");
    ChildProcess robot({NOVREL_QQ_PATH, "--headless", "--onebot", url(), "--workdir",
                        folder_.path().string()});
    ASSERT_TRUE(robot.started());
    EXPECT_EQ(robot.wait_exit(30s), 2) << robot.output();
    EXPECT_NE(robot.output().find("refused the access token"), std::string::npos)
        << robot.output();
    EXPECT_EQ(robot.output().find(kToken), std::string::npos);
  }
}

TEST_F(OneBotHeadless, NoNetworkNamedOrABadFileIsExitStatusTwo) {
  const std::filesystem::path config = folder_.path() / "config";
  {
    ChildProcess robot({NOVREL_QQ_PATH, "--headless", "--workdir", folder_.path().string()});
    EXPECT_EQ(robot.wait_exit(30s), 2);
    EXPECT_NE(robot.output().find("onebot.ini"), std::string::npos) << robot.output();
  }
  const std::string bad = "[onebot]\nmode=sideways\naddress=x\ntoken=hidden-value\n";
  novrel::testing::write_bytes(config / "onebot.ini", bad);
  ChildProcess robot({NOVREL_QQ_PATH, "--headless", "--workdir", folder_.path().string()});
  EXPECT_EQ(robot.wait_exit(30s), 2);
  EXPECT_NE(robot.output().find("forward or reverse"), std::string::npos) << robot.output();
  EXPECT_EQ(robot.output().find("hidden-value"), std::string::npos);
  EXPECT_EQ(novrel::testing::read_bytes(config / "onebot.ini"), bad);
}

}  // namespace
