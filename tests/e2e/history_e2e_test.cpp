// The history end to end against qqsim: a conversation of every kind leaves every message in
// and every answer out in data/history.sqlite, each answer linked to what it answers, and the
// history command finds them by a Chinese substring. The headless robot killed during a burst
// keeps every row it had committed, in a database that opens cleanly.
#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/history_command.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
#include "e2e/robot_fixture.h"
#include "support/child_process.h"

namespace novrel::testing {
namespace {

const char* const kGroup = "249818602";
const char* const kFriend = "10086001";

class HistoryRuns : public RobotE2e {
 protected:
  void SetUp() override {
    RobotE2e::SetUp();
    ConfigFiles files;
    files.settings["回复设置"] = {
        {"回复几率", "100"}, {"默认回复", "不懂你在说什么"}, {"震动回复", "别抖啦"}};
    files.reply_ini = "你好\r\n你好呀，今天天气不错";
    write_config(files);
    start_robot();
    // Join requests to the group are accepted.
    app_->settings_form().group_admin = true;
    app_->settings_form().auto_agree = true;
    app_->settings_store().take_settings_snapshot(app_->settings_form());
    app_->settings_hub().group_admin.publish(GroupAdminTable{{gbk(kGroup), gbk("[t*]"), "1"}});
  }

  std::vector<StoredHistoryRow> rows(HistoryQuery query = {}) {
    EXPECT_TRUE(app_->wait_history_settled(std::chrono::steady_clock::now() + kWait));
    std::string error;
    auto store = HistoryStore::open_for_reading(app_->history_file(), error);
    EXPECT_TRUE(store) << error;
    if (!store) return {};
    query.limit = 1000;
    return store->search(query);
  }
};

TEST_F(HistoryRuns, EveryMessageInAndEveryAnswerOutIsRecordedAndLinked) {
  friend_says(kFriend, "你好");
  member_says(kGroup, "10086002", "你好");
  sim_->inject(
      {{"type", "sess_message"}, {"group", kGroup}, {"from_qq", "20086001"}, {"text", "你好"}});
  sim_->inject({{"type", "shake_message"}, {"from_qq", kFriend}});
  sim_->inject({{"type", "sys_g_msg"},
                {"group", kGroup},
                {"msg_type", 35},
                {"op_type", 0},
                {"member_qq", "30004"},
                {"t_member", ""}});
  const Json sent = fence(0);
  ASSERT_EQ(sent.size(), 5u);

  std::map<std::uint64_t, StoredHistoryRow> by_id;
  for (const StoredHistoryRow& row : rows()) by_id[row.id] = row;
  // What answered what, as "category contact/group: text -> answer".
  std::multimap<std::string, std::string> answered;
  int incoming = 0;
  for (const auto& [id, row] : by_id) {
    if (row.direction == "in" || row.direction == "event") ++incoming;
    if (row.direction != "answer") continue;
    ASSERT_TRUE(by_id.count(row.answers)) << row.text << " answers nothing";
    const StoredHistoryRow& question = by_id[row.answers];
    EXPECT_LT(question.id, row.id);
    EXPECT_EQ(row.contact, question.contact);
    EXPECT_EQ(row.group_number, question.group_number);
    answered.emplace(question.category + " " + question.contact + "/" + question.group_number +
                         ": " + question.text,
                     row.text);
  }
  // The texts as a person reads them, without the quotes the robot's own text keeps.
  const std::multimap<std::string, std::string> expected = {
      {std::string("好友 ") + kFriend + "/: 你好", "你好呀，今天天气不错"},
      {std::string("Q群 10086002/") + kGroup + ": 你好", "你好呀，今天天气不错"},
      {"临时 20086001/: 你好", "你好呀，今天天气不错"},
      {std::string("震动 ") + kFriend + "/: ", "别抖啦"},
      {std::string("加群请求 30004/") + kGroup + ": 同意",
       "新人30004,欢迎你加入群，快来和大家沟通沟通吧！~~~"},
      {std::string("好友 ") + kFenceFriend + "/: " + kFenceMessage, kFenceAnswer},
  };
  EXPECT_EQ(answered, expected);
  EXPECT_EQ(incoming, 6);

  // The command finds them by a Chinese substring, through the index and without it.
  for (const std::string& piece : {std::string("天气不错"), std::string("好呀")}) {
    HistoryOptions options;
    options.workdir = workdir_;
    options.search = piece;
    options.json = true;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_history_command(options, out, err), 0) << err.str();
    std::istringstream lines(out.str());
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
      const Json row = Json::parse(line);
      EXPECT_EQ(row["text"], "你好呀，今天天气不错");
      EXPECT_EQ(row["direction"], "answer");
      EXPECT_TRUE(row["answers"].is_number());
      ++found;
    }
    EXPECT_EQ(found, 3) << piece;
  }
}

constexpr auto kKillWait = 60s;

// The result of a check statement ("ok" when all is well), on a connection of its own.
std::string check(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      const int code = sqlite3_step(statement);
      if (code == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        result = text ? reinterpret_cast<const char*>(text) : "";
      } else if (code == SQLITE_DONE) {
        result = "ok";
      }
    }
    if (result.empty()) result = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

// kill -9 while a burst of messages is answered: every row committed before the kill is still
// there, unchanged, and the database and its text index pass their integrity checks.
TEST(HistoryKill, RowsCommittedBeforeAKillSurviveIt) {
  qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  const TempFolder folder("novrel-history-kill");
  const std::filesystem::path& workdir = folder.path();
  std::filesystem::create_directories(workdir / "config");
  write_bytes(workdir / "config" / "reply.ini", gbk("你好\r\n你好呀"));

  ChildProcess robot({NOVREL_QQ_PATH, "--headless", "--auto-reply", "--server", sim.host_port(),
                      "--qq", qqsim_test::DemoAccount::kQq, "--password-stdin", "--workdir",
                      workdir.string()});
  ASSERT_TRUE(robot.started());
  EXPECT_TRUE(robot.write_stdin(std::string(qqsim_test::DemoAccount::kPassword) + "\n"));
  ASSERT_TRUE(sim.wait_until([&] { return sim.state()["waiting_polls"] == 1; }, kKillWait))
      << "the robot never polled";

  constexpr int kBurst = 1500;
  Json burst = Json::array();
  for (int i = 0; i < kBurst; ++i) {
    burst.push_back({{"type", "message"},
                     {"from_qq", "10086001"},
                     {"text", "你好，第" + std::to_string(i) + "句"}});
  }
  sim.inject(burst);

  // Once a good part of the burst is committed, what a reader sees is taken and the robot
  // killed at once, with the rest of the burst still on its way.
  const std::filesystem::path file = history_file(workdir);
  std::unique_ptr<HistoryStore> reader;
  ASSERT_TRUE(sim.wait_until(
      [&] {
        std::string error;
        if (!reader) reader = HistoryStore::open_for_reading(file, error);
        return reader && reader->count() >= 200;
      },
      kKillWait));
  HistoryQuery everything;
  everything.limit = 1'000'000;
  const std::vector<StoredHistoryRow> committed = reader->search(everything);
  robot.send_signal(SIGKILL);
  EXPECT_EQ(robot.wait_exit(kKillWait), -SIGKILL);
  reader.reset();
  ASSERT_GE(committed.size(), 200u);
  EXPECT_LT(committed.size(), 2u * kBurst) << "the burst ended before the kill";

  EXPECT_EQ(check(file, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(check(file, "INSERT INTO history_text(history_text) VALUES('integrity-check')"), "ok");
  std::string error;
  const auto after = HistoryStore::open_for_reading(file, error);
  ASSERT_TRUE(after) << error;
  std::map<std::uint64_t, StoredHistoryRow> kept;
  for (StoredHistoryRow& row : after->search(everything)) kept.emplace(row.id, std::move(row));
  int lost = 0;
  for (const StoredHistoryRow& row : committed) {
    const auto found = kept.find(row.id);
    const bool same = found != kept.end() && found->second.text == row.text &&
                      found->second.time_ms == row.time_ms &&
                      found->second.direction == row.direction &&
                      found->second.answers == row.answers;
    lost += same ? 0 : 1;
  }
  EXPECT_EQ(lost, 0) << "of " << committed.size() << " committed rows";
}

}  // namespace
}  // namespace novrel::testing
