// The robot end to end against qqsim: messages in through the poll, answers out through the
// send workers, group administration, the kick, pictures and the message box.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/session/presence.h"
#include "e2e/robot_fixture.h"

namespace novrel::testing {
namespace {

// Injected events name the group by this number, while every answer sent to the group carries
// kGroupGid as its "to" field. The group-message and system-message tests check that second form.
const char* const kGroup = "249818602";  // 机器人测试群
const char* const kGroupGid = "1914297267";
// Events name the friend by this QQ number, but the friend and shake answers are addressed to
// kFriendUin. A test that fed the uin as the sender would not match these checks.
const char* const kFriend = "10086001";  // 承∮诺, uin 803280493
const char* const kFriendUin = "803280493";

// The reply percentage is 100, so every group message draws an answer unless a test lowers it. The
// default reply covers text that nothing else matches. reply.ini holds two CRLF-separated pairs,
// split by an empty line: 你好 is answered 你好呀, and 图片 is answered with the picture code [pic1].
ConfigFiles standard_config() {
  ConfigFiles files;
  files.settings["回复设置"] = {
      {"回复几率", "100"}, {"默认回复", "不懂你在说什么"}, {"震动回复", "别抖啦"}};
  files.reply_ini = "你好\r\n你好呀\r\n\r\n图片\r\n[pic1]";
  files.plugins = {"echo"};
  return files;
}

// The robot runs in-process, so tests can reach app_ and the session directly, while qqsim plays
// the server and records what was sent.
class RobotRuns : public RobotE2e {
 protected:
  void SetUp() override {
    RobotE2e::SetUp();
    write_config(standard_config());
    start_robot();
  }

  // Changes the running robot's settings the way closing the settings window does.
  void change_settings(const std::function<void(SettingsForm&)>& change) {
    // The form is changed first and the snapshot taken after. The snapshot then carries the new
    // values, as it does when the settings window closes.
    change(app_->settings_form());
    app_->settings_store().take_settings_snapshot(app_->settings_form());
  }

  // Waits for `count` answers, each "你好呀" with a message id of its own; returns the ids.
  std::set<long long> answered_once_each(int count) {
    // The 180 s limit covers the thousand-message tests. A set of ids smaller than count would
    // mean two answers shared an id.
    const Json sent = wait_sent(static_cast<std::size_t>(count), std::chrono::seconds(180));
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(count));
    std::set<long long> ids;
    for (const Json& s : sent) {
      EXPECT_EQ(s["text"], "你好呀");
      ids.insert(s["msg_id"].get<long long>());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(count));
    return ids;
  }
};

// The answer is matched by containment, not equality, so long texts such as the function list need
// only a distinctive part.
struct AnswerCase {
  std::string name;
  std::string message;
  std::string expected_part;  // UTF-8, a part of the answer's text
};

TEST_F(RobotRuns, FriendMessagesAreAnsweredFromEverySourceWithConsecutiveIds) {
  const std::vector<AnswerCase> cases = {
      {"reply database", "你好", "你好呀"},
      {"default reply", "今天吃什么", "不懂你在说什么"},
      {"sample plug-in", "复读 一二三", " 一二三"},
      {"function list", "有什么@功能呀", "您可以发送命令让我干一些事哦！"},
  };
  // All messages go out before any wait, so their answers may arrive in any order. Each case
  // therefore finds its answer by searching every sent record.
  for (const AnswerCase& c : cases) friend_says(kFriend, c.message);
  const Json sent = wait_sent(cases.size());
  ASSERT_EQ(sent.size(), cases.size());
  std::set<long long> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json* answer = nullptr;
    for (const Json& s : sent) {
      if (s["text"].get<std::string>().find(cases[i].expected_part) != std::string::npos) {
        answer = &s;
      }
    }
    ASSERT_NE(answer, nullptr) << cases[i].name;
    EXPECT_EQ((*answer)["path"], "/channel/send_buddy_msg2") << cases[i].name;
    EXPECT_EQ((*answer)["to"], kFriendUin) << cases[i].name;
    ids.insert((*answer)["msg_id"].get<long long>());
  }
  // rfind with position 0 only looks at the start, so this is a starts-with test that picks out
  // the function list among the answers.
  const auto function_list = std::find_if(sent.begin(), sent.end(), [](const Json& s) {
    return s["text"].get<std::string>().rfind("欢迎使用NovrelQQ机器人机器人！", 0) == 0;
  });
  ASSERT_NE(function_list, sent.end());
  EXPECT_NE(
      (*function_list)["text"].get<std::string>().find("发送：复读内容  作用：把你说的话复读一遍"),
      std::string::npos)
      << (*function_list)["text"];
  // There are four distinct ids whose maximum minus minimum is 3, for example 40000 to 40003. That
  // is only possible when they are consecutive.
  ASSERT_EQ(ids.size(), cases.size());
  EXPECT_EQ(*ids.rbegin() - *ids.begin(), static_cast<long long>(cases.size()) - 1)
      << "message ids follow one another";
  // The smallest id among these answers must be a multiple of 10000. These are the first sends the
  // fixture's process makes.
  EXPECT_EQ(*ids.begin() % 10000, 0) << "the first id of the process ends in 0000";
}

TEST_F(RobotRuns, FriendTeachesAPairByChatThenGetsTheLearnedAnswer) {
  // The learning command is wrapped in 问：and 答：; the first wait checks the confirmation before the
  // taught question is asked.
  friend_says(kFriend, "@问：你是谁 答：我是小诺");
  Json sent = wait_sent(1);
  EXPECT_EQ(texts(sent), std::vector<std::string>{"学习成功！对我说你是谁试试！"});
  friend_says(kFriend, "你是谁");
  sent = wait_sent(2);
  // texts(sent, 1) skips the confirmation, so only the answer to 你是谁 is compared.
  EXPECT_EQ(texts(sent, 1), std::vector<std::string>{"我是小诺"});
  // The learned pair is held in memory and flagged as not yet saved.
  EXPECT_TRUE(app_->words().unsaved_learning());
}

TEST_F(RobotRuns, GroupMessagesAnswerByTheReplyPercentage) {
  struct Case {
    std::string percentage;
    std::vector<std::string> expected;
  };
  // At 0 the 你好 message is not answered even though reply.ini knows it, while the @功能 request is
  // answered either way.
  const std::vector<Case> cases = {
      {"0", {"欢迎使用NovrelQQ机器人机器人！"}},  // only the function list, which needs no draw
      {"100", {"你好呀", "欢迎使用NovrelQQ机器人机器人！"}},
  };
  // before holds qqsim's sent count after each round, so the second round's fence returns only its
  // own answers.
  std::size_t before = 0;
  for (const Case& c : cases) {
    change_settings([&](SettingsForm& form) { form.reply_probability = c.percentage; });
    member_says(kGroup, kFriend, "你好");
    member_says(kGroup, kFriend, "@功能");
    const Json sent = fence(before);
    std::vector<std::string> got;
    for (const Json& s : sent) {
      EXPECT_EQ(s["path"], "/channel/send_qun_msg2");
      EXPECT_EQ(s["to"], kGroupGid);
      // Each text is cut to the length of the function list's opening. 你好呀 is shorter, and substr
      // clamps to the end, so it stays whole. Only the function list is trimmed to its prefix.
      got.push_back(s["text"].get<std::string>().substr(0, c.expected.back().size()));
    }
    // Both sides are sorted because the two answers may leave in either order.
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << "percentage " << c.percentage;
    before = sim_->sent().size();
  }
}

TEST_F(RobotRuns, SessionMessageAsksForTheSignatureThenSends) {
  // A temporary (session) message names the group it came through, next to the sender.
  sim_->inject(
      {{"type", "sess_message"}, {"group", kGroup}, {"from_qq", "20086001"}, {"text", "你好"}});
  const Json sent = wait_sent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/channel/send_sess_msg2");
  EXPECT_EQ(sent[0]["text"], "你好呀");
  std::vector<std::string> paths;
  for (const Json& r : sim_->requests()) {
    const std::string path = r["path"];
    if (path == "/channel/get_c2cmsg_sig2" || path == "/channel/send_sess_msg2") {
      paths.push_back(path);
    }
  }
  // The signature request must come before the send. Requests for other paths are filtered out, so
  // only the order of these two is checked.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/channel/get_c2cmsg_sig2", "/channel/send_sess_msg2"}));
  const auto entries = app_->message_box().entries();
  ASSERT_EQ(entries.size(), 1u);
  // Session messages are logged under their own category, apart from friend and group messages.
  EXPECT_EQ(utf8(entries[0].category), "临时");
  EXPECT_EQ(utf8(entries[0].text), "来自：20086001的消息：\"你好\"");
}

TEST_F(RobotRuns, ShakeIsLoggedAndAnsweredWithTheShakeReply) {
  // A shake has no text and draws the 震动回复 from standard_config.
  sim_->inject({{"type", "shake_message"}, {"from_qq", kFriend}});
  const Json sent = wait_sent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], "别抖啦");
  EXPECT_EQ(sent[0]["to"], kFriendUin);
  const auto entries = app_->message_box().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(utf8(entries[0].text), std::string("来自好友：") + kFriend + "的震动");
}

TEST_F(RobotRuns, BlacklistedFriendIsLoggedButNotAnswered) {
  // The blacklist is a comma-separated list of QQ numbers.
  change_settings([](SettingsForm& form) { form.blacklist = "10086002,10086003"; });
  friend_says("10086002", "你好");
  friend_says(kFriend, "你好");
  EXPECT_EQ(texts(fence(0)), std::vector<std::string>{"你好呀"});
  // There are three entries: the blacklisted friend's message, the other friend's message and the
  // fence. A blacklisted sender is still logged, only not answered.
  EXPECT_EQ(app_->message_box().entries().size(), 3u);
}

// One group system message and what it should make the robot do.
struct GroupSystemCase {
  std::string name;
  Json event;
  // The rows are written in UTF-8 and converted with gbk() before they are published to the robot.
  GroupAdminTable rows;  // UTF-8 here
  std::vector<std::string> announcements;
  Json kicks;         // new entries of qqsim's kick list
  Json join_answers;  // new entries of qqsim's join-answer list: [accept, reason]
  std::string blacklist;
};

// t_member is always empty here; the affected member is only given as member_qq.
Json system_event(int msg_type, int op_type, const std::string& member_qq) {
  return {{"type", "sys_g_msg"}, {"group", kGroup},        {"msg_type", msg_type},
          {"op_type", op_type},  {"member_qq", member_qq}, {"t_member", ""}};
}

// Group administration, automatic approval and member notices are all switched on. Without them
// none of the expected announcements, kicks or answers would appear.
TEST_F(RobotRuns, GroupSystemMessagesRunTheGroupAdministration) {
  change_settings([](SettingsForm& form) {
    form.group_admin = true;
    form.auto_agree = true;
    form.member_notice = true;
  });
  const std::vector<GroupSystemCase> cases = {
      {"join by invitation",
       system_event(33, 3, "30001"),
       {},
       {"新人30001应邀加入本群，大家来点掌声吧！~~~~~"},
       Json::array(),
       Json::array(),
       ""},
      {"join after approval",
       system_event(33, 2, "30002"),
       {},
       {"新人30002,欢迎你加入群，快来和大家沟通沟通吧！~~"},
       Json::array(),
       Json::array(),
       ""},
      {"join after approval of a listed member",
       system_event(33, 2, "30003"),
       {{kGroup, "30003", "x"}},
       {},
       Json::array({{{"group", kGroup}, {"qq", "30003"}}}),
       Json::array(),
       ""},
      {"leave",
       system_event(34, 2, "10086004"),
       {},
       {"转身离开离开了本群！大家速度来鄙视吧！~"},
       Json::array(),
       Json::array(),
       ""},
      {"removal",
       system_event(34, 3, "10086005"),
       {},
       {"平凡因违规了本群操作被移出了本群群，大家速来鄙视吧！"},
       Json::array(),
       Json::array(),
       ""},
      {"made administrator",
       system_event(44, 1, kFriend),
       {},
       {"承∮诺成为了管理，大家快来恭喜他/她~"},
       Json::array(),
       Json::array(),
       ""},
      {"administrator taken",
       system_event(44, 0, kFriend),
       {},
       {"承∮诺被取消了管理员身份，活该，谁让你做的不好呢，哈哈！！！"},
       Json::array(),
       Json::array(),
       ""},
      {"join request accepted",
       system_event(35, 0, "30004"),
       {{kGroup, "[t*]", "1"}},
       {"新人30004,欢迎你加入群，快来和大家沟通沟通吧！~~~"},
       Json::array(),
       Json::array({{true, ""}}),
       ""},
      {"join request left open",
       system_event(35, 0, "30005"),
       {{kGroup, "[a*]", "2"}},
       {},
       Json::array(),
       Json::array(),
       ""},
      {"join request refused with a reason",
       system_event(35, 0, "30006"),
       {{kGroup, "30006", "不收新人 & 谢谢"}},
       {},
       Json::array(),
       Json::array({{false, "不收新人 & 谢谢"}}),
       ""},
      {"blacklisted group",
       system_event(33, 2, "30007"),
       {{kGroup, "[t*]", ""}},
       {},
       Json::array(),
       Json::array(),
       std::string("1,") + kGroup},
  };
  // These three counters move forward after each case, so a case's leftovers never count against
  // the next.
  std::size_t sent_before = 0;
  std::size_t kicks_before = 0;
  std::size_t answers_before = 0;
  for (const GroupSystemCase& c : cases) {
    GroupAdminTable rows;
    for (const GroupAdminRow& row : c.rows) {
      rows.push_back({gbk(row.group), gbk(row.members), gbk(row.reason)});
    }
    // The table is published before each event. A case with no rows therefore runs against an
    // empty table, not the previous case's rows.
    app_->settings_hub().group_admin.publish(rows);
    // The blacklist is reset each case. It is empty except in the last case, which lists the group
    // itself.
    change_settings([&](SettingsForm& form) { form.blacklist = gbk(c.blacklist); });
    sim_->inject(c.event);

    // The fence waits until everything the event caused has been sent. It returns only the
    // announcements compared below.
    const Json sent = fence(sent_before);
    std::vector<std::string> announced;
    for (const Json& s : sent) {
      EXPECT_EQ(s["to"], kGroupGid) << c.name;
      announced.push_back(s["text"]);
    }
    EXPECT_EQ(announced, c.announcements) << c.name;

    // One state snapshot feeds both the comparison and the counters at the end of the loop, so no
    // entry is skipped or counted twice between reads.
    const Json state = sim_->state();
    Json kicks = Json::array();
    for (std::size_t i = kicks_before; i < state["kicks"].size(); ++i) {
      kicks.push_back({{"group", state["kicks"][i]["group"]}, {"qq", state["kicks"][i]["qq"]}});
    }
    EXPECT_EQ(kicks, c.kicks) << c.name;
    Json answers = Json::array();
    for (std::size_t i = answers_before; i < state["join_answers"].size(); ++i) {
      const Json& a = state["join_answers"][i];
      EXPECT_EQ(a["group_uin"], kGroupGid) << c.name;
      // Each join answer becomes a pair [accept, reason], matching the join_answers field of the
      // case.
      answers.push_back({a["accept"], a["reason"]});
    }
    EXPECT_EQ(answers, c.join_answers) << c.name;

    sent_before = sim_->sent().size();
    kicks_before = state["kicks"].size();
    answers_before = state["join_answers"].size();
  }
  // There is one message-box entry per case, the fence's own message. None of the system messages
  // add an entry.
  EXPECT_TRUE(app_->message_box().entries().size() == cases.size())
      << "only the fence messages are logged";
}

TEST_F(RobotRuns, KickStopsPollingUntilAChannelLogin) {
  // The list rows are filled first: the kick ends the session their lookups use.
  ASSERT_TRUE(app_->wait_send_idle(std::chrono::steady_clock::now() + kWait));
  sim_->inject({{"type", "kick_message"}});
  // The robot reports the kick through its observer; the wait ends on the first KickedOffline.
  ASSERT_TRUE(sim_->wait_until([&] { return recorder_.count(ObserverRecorder::Kind::KickedOffline) == 1; }, kWait));
  EXPECT_TRUE(session_.channel_offline());
  auto polls = [&] {
    int count = 0;
    for (const Json& r : sim_->requests()) count += r["path"] == "/channel/poll2";
    return count;
  };
  const int polls_at_kick = polls();
  // qqsim holds this message until a poll arrives. The check is made at once: no poll is waiting
  // and the count of poll requests has not grown since the kick.
  friend_says(kFriend, "你好");  // waits in qqsim until the robot polls again
  EXPECT_EQ(sim_->state()["waiting_polls"], 0);
  EXPECT_EQ(polls(), polls_at_kick) << "no poll while offline";

  // Picking status 1 on a fresh Presence performs the channel login. Polling resumes and the held
  // message is delivered and answered.
  Presence presence(*services_);
  ASSERT_TRUE(presence.status_selected(1)) << "the channel login after a kick";
  const Json sent = wait_sent(1);
  EXPECT_EQ(texts(sent), std::vector<std::string>{"你好呀"});
  // Signing in again must not report a second kick.
  EXPECT_EQ(recorder_.count(ObserverRecorder::Kind::KickedOffline), 1);
}

TEST_F(RobotRuns, MessageAfterARunOfQuickEmptyRepliesIsLoggedPromptly) {
  auto polls = [&] {
    int count = 0;
    for (const Json& r : sim_->requests()) count += r["path"] == "/channel/poll2";
    return count;
  };
  ASSERT_TRUE(app_->wait_send_idle(std::chrono::steady_clock::now() + kWait));
  // Eight "nothing new" replies at once, as a server under load gives them. Waits that doubled
  // after each would add up to over a minute; a pause of a second each keeps it under ten.
  constexpr int kQuickReplies = 8;
  const int polls_before = polls();
  // The next eight polls get retcode 102 at once instead of being held.
  sim_->fault({{"path", "/channel/poll2"},
               {"mode", "retcode"},
               {"retcode", 102},
               {"count", kQuickReplies}});
  // The held poll is ended by the typing notice, so the faulted replies start immediately.
  sim_->inject({{"type", "input_notify"}, {"from_qq", kFriend}});  // ends the poll now held
  // polls_before + 9 counts the eight quick replies plus one more poll. Reaching it within 25 s
  // shows the robot kept polling.
  ASSERT_TRUE(sim_->wait_until([&] { return polls() >= polls_before + kQuickReplies + 1; }, 25s))
      << "the robot stopped polling after quick empty replies";

  const int logged_before = recorder_.count(ObserverRecorder::Kind::MessageLogged);
  friend_says(kFriend, "你好");
  // Logging within 10 s shows no long back-off was left over from the empty replies.
  EXPECT_TRUE(sim_->wait_until([&] { return recorder_.count(ObserverRecorder::Kind::MessageLogged) > logged_before; }, 10s))
      << "a message after the empty replies waited for a long back-off";
  fence(0);  // its answer is on the wire before the sign-out
}

TEST_F(RobotRuns, PictureCodesGoOutAsPicturesToFriendsAndGroups) {
  // The picture list is loaded explicitly. The three entries come from qqsim, whose requests are
  // printed if the count differs.
  app_->custom_pictures().load_picture_list();
  ASSERT_EQ(app_->pictures().entries()->size(), 3u) << sim_->requests().dump();
  friend_says(kFriend, "图片");
  member_says(kGroup, kFriend, "图片");
  const Json sent = fence(0);
  ASSERT_EQ(sent.size(), 2u);
  for (const Json& s : sent) {
    // The whole content is dumped to a string. Both the cface element and the picture's file name
    // must appear, not plain text.
    const std::string content = s["content"].dump();
    EXPECT_NE(content.find("cface"), std::string::npos) << content;
    EXPECT_NE(content.find("1CF34E3B3DC7616A51E3CEF5B646616B.JPG"), std::string::npos) << content;
  }
  std::set<std::string> paths;
  for (const Json& s : sent) paths.insert(s["path"]);
  // A set is used because the friend and group answers can leave in either order.
  EXPECT_EQ(paths, (std::set<std::string>{"/channel/send_buddy_msg2", "/channel/send_qun_msg2"}));
}

TEST_F(RobotRuns, MessageBoxHoldsTheLogLinesAndExportsThem) {
  friend_says(kFriend, "你好");
  member_says(kGroup, "20086001", "大家好");
  fence(0);
  const auto entries = app_->message_box().entries();
  ASSERT_EQ(entries.size(), 3u);
  // Newest first: the fence, the group message, the friend message.
  EXPECT_EQ(utf8(entries[1].category), "Q群");
  EXPECT_EQ(utf8(entries[1].text),
            std::string("来自群：") + kGroup + "群员20086001的消息：\"大家好\"");
  EXPECT_EQ(utf8(entries[2].category), "好友");
  // Friend entries show the text after 的消息：, while group entries wrap it in quotes.
  EXPECT_EQ(utf8(entries[2].text), std::string("来自好友：") + kFriend + "的消息：你好\"");
  EXPECT_EQ(recorder_.count(ObserverRecorder::Kind::MessageLogged), 3);

  // export_to_file returns the written file's name, relative to workdir_, or nothing when the
  // export fails.
  const auto name = app_->message_box().export_to_file(workdir_);
  ASSERT_TRUE(name.has_value());
  std::ifstream in(workdir_ / *name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = utf8(bytes.str());
  // Each exported record starts with category---time：, then CRLF, then the logged text, using the
  // times held by the entries.
  EXPECT_NE(text.find("Q群---" + entries[1].time + "：\r\n来自群："), std::string::npos) << text;
  EXPECT_NE(text.find("好友---" + entries[2].time + "：\r\n来自好友：" + kFriend),
            std::string::npos);
}

TEST_F(RobotRuns, ThousandMessagesInOnePollAreLoggedAndAnswered) {
  constexpr int kCount = 1000;
  const std::vector<std::string> friends = {"10086001", "10086002", "10086003", "10086004",
                                            "10086005", "10086006", "10086007", "10086008"};
  Json events = Json::array();
  // Message i comes from friends[i % 8], so each of the eight friends sends 125 messages.
  for (int i = 0; i < kCount; ++i) {
    events.push_back({{"type", "message"},
                      {"from_qq", friends[i % friends.size()]},
                      {"text", "你好 " + std::to_string(i)}});
  }
  sim_->inject(events);
  const std::set<long long> ids = answered_once_each(kCount);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kCount));
  // There are 1000 distinct ids spanning exactly 999, so every answer took the next id with no
  // gap.
  EXPECT_EQ(*ids.rbegin() - *ids.begin(), kCount - 1);
  ASSERT_TRUE(sim_->wait_until([&] { return recorder_.count(ObserverRecorder::Kind::MessageLogged) == kCount; }, kWait));
  const auto entries = app_->message_box().entries();
  // Entries are newest first. The front is message 999, from friends[999 % 8] = friends[7] =
  // 10086008. The back is message 0, from 10086001.
  EXPECT_EQ(utf8(entries.front().text), "来自好友：" + friends[(kCount - 1) % friends.size()] +
                                            "的消息：你好 " + std::to_string(kCount - 1) + "\"");
  EXPECT_EQ(utf8(entries.back().text), "来自好友：10086001的消息：你好 0\"");
}

// The same load as one reply the server wrote, posted to qqsim in one body (a quarter of a
// megabyte, far beyond a URL-encoded form's usual limit).
TEST_F(RobotRuns, ThousandMessagePollReplyPostedInOneBodyIsAnsweredInFull) {
  constexpr int kCount = 1000;
  const Json friends = sim_->get("/sim/world")["friends"];
  // Every element carries this font entry before its text, as each element of the reply does.
  const std::string font =
      R"(["font",{"size":10,"color":"000000","style":[0,0,0],"name":"\u5B8B\u4F53"}])";
  std::string reply = R"({"retcode":0,"result":[)";
  for (int i = 0; i < kCount; ++i) {
    if (i > 0) reply += ",";
    // Ids run from 7000 to 7999; the sender is the uin of friends[i % 8] as qqsim's world lists
    // it.
    reply += R"({"poll_type":"message","value":{"msg_id":)" + std::to_string(7000 + i) +
             R"(,"from_uin":)" + friends[i % 8]["uin"].get<std::string>() +
             R"(,"to_uin":2735534596,"msg_id2":1,"msg_type":9,"reply_ip":1,"time":1,"content":[)" +
             font + R"(,"\u4F60\u597D )" + std::to_string(i) + "\"]}}";
  }
  reply += "]}";
  // Checking the size shows the body is over 200000 bytes before it is posted.
  ASSERT_GT(reply.size(), 200000u);
  auto posted = sim_->raw_post("/sim/poll-raw", reply);  // as a URL-encoded form
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 200) << posted->body;

  ASSERT_EQ(answered_once_each(kCount).size(), static_cast<std::size_t>(kCount));
  ASSERT_TRUE(sim_->wait_until([&] { return recorder_.count(ObserverRecorder::Kind::MessageLogged) == kCount; }, kWait));
  // The reply is handled from its last element back. Element 999 is logged first and so ends up at
  // the back; element 0, from friends[0], is the newest.
  const auto entries = app_->message_box().entries();  // newest first; the reply is walked back
  EXPECT_EQ(utf8(entries.front().text), "来自好友：" + friends[0]["qq"].get<std::string>() +
                                            "的消息：你好 0\"");
  EXPECT_EQ(utf8(entries.back().text), "来自好友：" +
                                           friends[(kCount - 1) % 8]["qq"].get<std::string>() +
                                           "的消息：你好 " + std::to_string(kCount - 1) + "\"");
}

// The lists loaded at the start: every number was asked for by code or uin and must be the
// world's, not an identifier passed through or made up.
TEST_F(RobotRuns, ContactListsShowTheWorldsNumbers) {
  // The world maps each group code to its number and each friend uin to its QQ. The robot's rows
  // must show these.
  const Json world = sim_->get("/sim/world");
  std::map<std::string, std::string> group_numbers, friend_numbers;
  for (const Json& g : world["groups"]) group_numbers[g["code"]] = g["number"];
  for (const Json& f : world["friends"]) friend_numbers[f["uin"]] = f["qq"];
  // A list counts as filled only when it has rows and every row has a non-empty number. An empty
  // list does not pass.
  auto filled = [](const auto& rows, auto number_of) {
    return !rows.empty() && std::all_of(rows.begin(), rows.end(),
                                         [&](const auto& row) { return !number_of(row).empty(); });
  };
  // The lists are waited for because filling their numbers takes lookups that may still be
  // running.
  ASSERT_TRUE(sim_->wait_until(
      [&] {
        return filled(app_->contacts().groups().rows(),
                      [](const GroupRow& r) { return r.number; }) &&
               filled(app_->contacts().friends().rows(),
                      [](const FriendRow& r) { return r.qq; });
      },
      kWait));
  std::map<std::string, std::string> shown_groups, shown_friends;
  for (const GroupRow& row : app_->contacts().groups().rows()) shown_groups[row.code] = row.number;
  for (const FriendRow& row : app_->contacts().friends().rows()) shown_friends[row.uin] = row.qq;
  // Comparing whole maps also fails on an extra or missing row, not only on a wrong number.
  EXPECT_EQ(shown_groups, group_numbers);
  EXPECT_EQ(shown_friends, friend_numbers);
}

// This test uses the base fixture directly, so it writes the configuration and starts the robot
// itself.
TEST_F(RobotE2e, ARawPollReplyIsWalkedLastElementFirst) {
  write_config(standard_config());
  start_robot();
  // Two friend messages in one reply, as the server writes them; the last is handled first.
  const std::string font =
      R"(["font",{"size":10,"color":"000000","style":[0,0,0],"name":"\u5B8B\u4F53"}])";
  auto element = [&](int id, const std::string& text) {
    // from_uin is the uin of kFriend, so both messages are logged as coming from that friend.
    return R"({"poll_type":"message","value":{"msg_id":)" + std::to_string(id) +
           R"(,"from_uin":803280493,"to_uin":2735534596,"msg_id2":1,"msg_type":9,"reply_ip":1,"time":1,"content":[)" +
           font + ",\"" + text + "\"]}}";
  };
  // The input_notify between the two messages is not a message. It must not be logged, so two log
  // entries are expected.
  poll_raw(R"({"retcode":0,"result":[)" + element(1, "first") + "," +
           R"({"poll_type":"input_notify","value":{"from_uin":1}})" + "," + element(2, "second") +
           "]}");
  ASSERT_TRUE(sim_->wait_until([&] { return recorder_.count(ObserverRecorder::Kind::MessageLogged) == 2; }, kWait));
  const auto entries = app_->message_box().entries();  // newest first
  // Entries are newest first, and the reply was walked from its end. second was logged before
  // first, which makes first the newest.
  EXPECT_EQ(utf8(entries[0].text), std::string("来自好友：") + kFriend + "的消息：first\"");
  EXPECT_EQ(utf8(entries[1].text), std::string("来自好友：") + kFriend + "的消息：second\"");
  // Neither text is in reply.ini nor an echo command, so both get the default reply.
  EXPECT_EQ(texts(wait_sent(2)), (std::vector<std::string>{"不懂你在说什么", "不懂你在说什么"}));
}

}  // namespace
}  // namespace novrel::testing
