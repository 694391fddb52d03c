/*
 * Tests ReplyRules, which picks the answer to friend, group and session messages and puts it on
 * the outgoing queue. A fixture wires it to a SettingsHub, a WordDatabase loaded from a scratch
 * reply file, a plug-in stub that answers "晴", and a RecordingQueue. Each case posts one GBK
 * message and reads back the single queued item. The cases fix the order of the answer sources:
 * blacklist, function list, learning, plug-in, database, then default reply. They also fix which
 * sources group and session messages skip, how reply_probability is read, and that settings
 * published from another thread are read as whole snapshots.
 */
#include "core/robot/reply_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "core/robot/function_commands.h"
#include "core/robot/word_database.h"
#include "core/settings/robot_settings.h"
#include "core/text/charset.h"
#include "support/core_fakes.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

// Messages, keywords and replies travel as GBK; the tests write them in UTF-8 and convert them
// here.
std::string gbk(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

// One switched-on plug-in: "天气" + city + "。", answering "晴".
class WeatherPlugin : public PluginCaller {
 public:
  std::vector<PluginEntry> entries() const override {
    PluginEntry entry;
    entry.enabled = true;
    entry.file = "weather.vxp.so";
    entry.keyword = gbk("天气");
    entry.parameter = gbk("城市");
    entry.end_marker = gbk("。");
    entry.description = gbk("查天气");
    return {entry};
  }
  // Counts its calls and answers "晴" whatever parameter text it is given.
  std::string invoke_plugin(const PluginEntry&, std::string_view) override {
    ++calls;
    return gbk("晴");
  }
  int calls = 0;
};

// A scratch folder holding a small reply database.
class ReplyFolder : public testing::TempFolder {
 public:
  ReplyFolder() : TempFolder("novrel-rules") {
    // Two records separated by a blank line: "你好" answered by "你好呀", and "全部功能" answered by
    // "没有这个功能".
    testing::write_bytes(reply_file(), gbk("你好\r\n你好呀\r\n\r\n全部功能\r\n没有这个功能"));
  }
  fs::path reply_file() const { return path() / "reply.ini"; }
};

class ReplyRulesTest : public ::testing::Test {
 protected:
  // With probability "100" every draw passes. Learning is on and the default reply is "不懂". Any
  // later change to settings_ only takes effect after publish().
  ReplyRulesTest() {
    words_.load_word_database();
    settings_.blacklist = "10001,20002";
    settings_.allow_learning = true;
    settings_.default_reply = gbk("不懂");
    settings_.reply_probability = "100";
    publish();
  }

  // ReplyRules reads settings from the hub, so editing settings_ alone changes nothing it sees.
  void publish() { hub_.robot.publish(settings_); }

  // The one queued answer (UTF-8 text), or nullopt when nothing was queued.
  std::optional<std::string> answer() {
    // take() hands over the queued items, and each later call expects only the new answer, so
    // every answer() sees just what was queued since the previous one.
    const std::vector<SendQueueItem> items = queue_.take();
    if (items.empty()) return std::nullopt;
    // More than one queued item fails the test; the last one is still returned for the comparison.
    EXPECT_EQ(items.size(), 1u);
    return gbk_to_utf8(items.back().text);
  }

  std::string function_list() {
    // The expected function list is built from the settings currently published and from the
    // plug-in's entries, just as ReplyRules would build it.
    return gbk_to_utf8(build_function_list(*hub_.robot.get(), plugins_.entries()));
  }

  // Members are built in declaration order. folder_ writes reply.ini before words_ opens its path,
  // and rules_ comes last because it refers to hub_, words_, plugins_ and queue_.
  ReplyFolder folder_;
  WordDatabase words_{folder_.reply_file()};
  RobotSettings settings_;
  SettingsHub hub_;
  WeatherPlugin plugins_;
  testing::RecordingQueue queue_;
  ReplyRules rules_{hub_, words_, plugins_, queue_};
};

struct MessageCase {
  const char* name;
  std::string number;
  std::string text;                   // UTF-8, as the decoder hands it over
  std::optional<std::string> answer;  // nullopt: no answer; "LIST": the function list
};

TEST_F(ReplyRulesTest, FriendMessagesTakeTheFirstMatchingSource) {
  // Every text ends in a double quote, which learning needs as the closing mark. "1000" is blocked
  // only because it is part of the listed "10001".
  const MessageCase cases[] = {
      {"blacklisted even with @功能", "10001", "@功能\"", std::nullopt},
      {"part of a listed number counts", "1000", "你好\"", std::nullopt},
      {"function list anywhere in the text", "30003", "给我看看abc@功能def\"", "LIST"},
      {"learning before plug-ins", "30003", "@问：天气北京。 答：晴天\"",
       "学习成功！对我说天气北京。试试！"},
      {"plug-in before the database", "30003", "你好 天气北京。\"", "晴"},
      {"database keyword", "30003", "你好啊\"", "你好呀"},
      {"全部功能 is an ordinary keyword", "30003", "全部功能\"", "没有这个功能"},
      {"default reply", "30003", "随便说说\"", "不懂"},
      {"unknown number is not blacklisted", "", "你好\"", "你好呀"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is where a friend answer goes: the item's target is "uin-7", not the
    // number.
    rules_.reply_to_friend(c.number, "uin-7", gbk(c.text));
    if (c.answer && *c.answer == "LIST") {
      EXPECT_EQ(queue_.items().at(0).kind, kSendFriend);
      EXPECT_EQ(queue_.items().at(0).target, "uin-7");
      EXPECT_EQ(queue_.items().at(0).extra, "");
      EXPECT_EQ(answer(), function_list());
    } else {
      EXPECT_EQ(answer(), c.answer);
    }
  }
  // The pair taught above is now answered from the database.
  rules_.reply_to_friend("30003", "uin-7", gbk("天气北京。\""));
  EXPECT_EQ(answer(), "晴");  // the plug-in still comes first
  rules_.reply_to_friend("30003", "uin-7", gbk("@问：a 答：b\""));
  EXPECT_EQ(answer(), "学习成功！对我说a试试！");
  // Lookup ignores letter case, so "A" finds the learned keyword "a".
  rules_.reply_to_friend("30003", "uin-7", gbk("A\""));
  EXPECT_EQ(answer(), "b");
}

TEST_F(ReplyRulesTest, LearningOffOrAnEmptyQuestionTeachesNothing) {
  // An empty question teaches nothing, so the default reply answers.
  rules_.reply_to_friend("30003", "uin", gbk("@问： 答：x\""));
  EXPECT_EQ(answer(), "不懂");
  settings_.allow_learning = false;
  publish();
  rules_.reply_to_friend("30003", "uin", gbk("@问：你是谁 答：我是机器人\""));
  EXPECT_EQ(answer(), "不懂");
  // Neither attempt left a learned pair waiting to be saved.
  EXPECT_FALSE(words_.unsaved_learning());
}

TEST_F(ReplyRulesTest, HintTextBlacklistsNobodyAndNoDefaultMeansNoAnswer) {
  // A blacklist of hint text with no numbers in it blocks "10001" no more than any other sender.
  // With the default reply cleared, an unmatched message gets no answer at all.
  settings_.blacklist = gbk("设置需要拉黑或不回复的QQ号");
  settings_.default_reply.clear();
  publish();
  rules_.reply_to_friend("10001", "uin", gbk("你好\""));
  EXPECT_EQ(answer(), "你好呀");
  rules_.reply_to_friend("10001", "uin", gbk("随便\""));
  EXPECT_EQ(answer(), std::nullopt);
}

TEST_F(ReplyRulesTest, GroupMessagesAreDrawnOnlyForTheDatabase) {
  // Probability "0" makes every draw fail, which separates the sources that need the draw from
  // those that don't.
  settings_.reply_probability = "0";
  publish();
  const MessageCase cases[] = {
      {"member blacklisted", "20002", "\"@功能\"", std::nullopt},
      {"function list without a draw", "30003", "\"@功能\"", "LIST"},
      {"plug-in without a draw", "30003", "\"天气上海。\"", "晴"},
      {"keyword needs the draw", "30003", "\"你好\"", std::nullopt},
      {"default reply needs the draw", "30003", "\"随便\"", std::nullopt},
      {"groups never teach", "30003", "\"@问：x 答：y\"", std::nullopt},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Arguments: group number, code, text, group id, member number. The group id becomes the
    // target and the code the extra.
    rules_.reply_to_group("555666", "code-9", gbk(c.text), "gid-3", c.number);
    if (c.answer && *c.answer == "LIST") {
      EXPECT_EQ(queue_.items().at(0).kind, kSendGroup);
      EXPECT_EQ(queue_.items().at(0).target, "gid-3");
      EXPECT_EQ(queue_.items().at(0).extra, "code-9");
      EXPECT_EQ(answer(), function_list());
    } else {
      EXPECT_EQ(answer(), c.answer);
    }
  }
  EXPECT_FALSE(words_.unsaved_learning());

  // With the draw passing, a learning text in a group gets the default reply and is still not
  // learned.
  settings_.reply_probability = "100";
  publish();
  rules_.reply_to_group("555666", "code-9", gbk("\"@问：x 答：y\""), "gid-3", "30003");
  EXPECT_EQ(answer(), "不懂");
  EXPECT_FALSE(words_.unsaved_learning());
  rules_.reply_to_group("555666", "code-9", gbk("\"你好\""), "gid-3", "30003");
  EXPECT_EQ(answer(), "你好呀");

  // Blacklisting the group number silences the whole group, even the function list.
  settings_.blacklist = "555666";
  publish();
  rules_.reply_to_group("555666", "code-9", gbk("\"@功能\""), "gid-3", "30003");
  EXPECT_EQ(answer(), std::nullopt);
}

TEST_F(ReplyRulesTest, SessionMessagesAreAnsweredWithoutDrawOrLearning) {
  settings_.reply_probability = "0";
  publish();
  // The draw fails at "0", yet the session gets the default reply: sessions are not drawn, and
  // their learning text is not learned.
  rules_.reply_to_session("30003", "uin-5", "sess-1", gbk("\"@问：x 答：y\""));
  ASSERT_EQ(queue_.items().size(), 1u);
  EXPECT_EQ(queue_.items()[0].kind, kSendSession);
  EXPECT_EQ(queue_.items()[0].target, "uin-5");
  EXPECT_EQ(queue_.items()[0].extra, "sess-1");
  EXPECT_EQ(answer(), "不懂");
  EXPECT_FALSE(words_.unsaved_learning());
  rules_.reply_to_session("30003", "uin-5", "sess-1", gbk("\"你好\""));
  EXPECT_EQ(answer(), "你好呀");
  rules_.reply_to_session("30003", "uin-5", "sess-1", gbk("\"@功能\""));
  EXPECT_EQ(answer(), function_list());
  // "20002" is on the blacklist, so the same text now gets nothing.
  rules_.reply_to_session("20002", "uin-5", "sess-1", gbk("\"你好\""));
  EXPECT_EQ(answer(), std::nullopt);
}

TEST_F(ReplyRulesTest, ReplyChanceFollowsTheLeadingNumber) {
  struct ChanceCase {
    std::string probability;
    bool passes;
  };
  // The leading number decides. "150" passes like 100. Full-width digits count. A leading space
  // and trailing junk are ignored, and "0100" reads as 100. "-5", "abc" and "" never pass.
  const ChanceCase cases[] = {{"100", true},   {"150", true}, {gbk("１００"), true},
                              {" 100x", true}, {"0", false},  {"-5", false},
                              {"abc", false},  {"", false},   {"0100", true}};
  for (const ChanceCase& c : cases) {
    settings_.reply_probability = c.probability;
    publish();
    // Two hundred draws per value, so a value that must always or never pass is not judged on one
    // lucky draw.
    for (int draw = 0; draw < 200; ++draw) {
      ASSERT_EQ(rules_.roll_reply_chance(), c.passes) << c.probability;
    }
  }
  settings_.reply_probability = "50";
  publish();
  int passed = 0;
  // At "50", two thousand draws must bring at least one pass and at least one failure.
  for (int draw = 0; draw < 2000; ++draw) passed += rules_.roll_reply_chance() ? 1 : 0;
  EXPECT_GT(passed, 0);
  EXPECT_LT(passed, 2000);
}

TEST_F(ReplyRulesTest, AnswersFromWholeSnapshotsWhileTheSettingsAreReplaced) {
  RobotSettings first = settings_;
  first.default_reply = gbk("甲");
  RobotSettings second = settings_;
  second.default_reply = gbk("乙");
  // Publishes two snapshots, differing only in their default reply, in turn while this thread
  // answers.
  std::thread settings_window([&] {
    for (int i = 0; i < 500; ++i) hub_.robot.publish(i % 2 == 0 ? first : second);
  });
  for (int i = 0; i < 500; ++i) rules_.reply_to_friend("30003", "uin", gbk("随便\""));
  settings_window.join();
  ASSERT_EQ(queue_.items().size(), 500u);
  for (const SendQueueItem& item : queue_.items()) {
    // Each answer must be one snapshot's default reply, whole. "不懂" is allowed because the
    // fixture's snapshot may still be current before the thread's first publish.
    EXPECT_TRUE(item.text == gbk("甲") || item.text == gbk("乙") || item.text == gbk("不懂"));
  }
}

}  // namespace
}  // namespace novrel
