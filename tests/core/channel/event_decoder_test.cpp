/*
 * Checks how WebQQ poll elements become the robot's actions. element_of takes an element out of a
 * whole reply and hands it to a Decoding, whose EventDecoder feeds RobotEvents. That side looks up
 * numbers and nicks through FakeLookup, logs through RecordingLog, answers through
 * RecordingReplier, queues sends on RecordingQueue and sends group administration requests to
 * FakeWebClient, and each of these records what it got. Settings and group administration rows are
 * published on the SettingsHub before a decode, because the robot reads them from there.
 * Standalone tests call read_message_text and the two group administration rule functions
 * directly.
 */
#include "core/channel/event_decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "channel_fakes.h"
#include "core/channel/group_admin_requests.h"
#include "core/channel/poll_loop.h"
#include "core/robot/robot_events.h"
#include "core/text/json_fields.h"
#include "core/text/charset.h"

namespace novrel {
namespace {

using testing::FakeLookup;
using testing::RecordingLog;
using testing::RecordingQueue;
using testing::RecordingReplier;
using testing::FakeWebClient;

// Expected texts are written in UTF-8 here and converted, because the log entries, replies and
// queued texts are compared as GBK bytes.
std::string g(const char* utf8) {
  return utf8_to_gbk(utf8);
}

// Real poll replies captured from WebQQ sessions.
const char* const kFriendText =
    R"({"retcode":0,"result":[{"poll_type":"message","value":{"msg_id":5596,"from_uin":2741929222,"to_uin":1070772010,"msg_id2":906644,"msg_type":9,"reply_ip":176882138,"time":1361752621,"content":[["font",{"size":10,"color":"808080","style":[0,0,0],"name":"\u65B0\u5B8B\u4F53"}],"123 "]}}]})";
const char* const kFriendFaces =
    R"({"retcode":0,"result":[{"poll_type":"message","value":{"msg_id":5597,"from_uin":2741929222,"to_uin":1070772010,"msg_id2":900140,"msg_type":9,"reply_ip":176882141,"time":1361752693,"content":[["font",{"size":10,"color":"808080","style":[0,0,0],"name":"\u65B0\u5B8B\u4F53"}],"123",["face",1],"2343",["face",3]," "]}}]})";
const char* const kGroupFace =
    R"({"retcode":0,"result":[{"poll_type":"group_message","value":{"msg_id":24733,"from_uin":3296454801,"to_uin":1603829490,"msg_id2":25261,"msg_type":43,"reply_ip":176756500,"group_code":3649449894,"send_uin":4179971396,"seq":163457,"time":1445532700,"info_seq":196154886,"content":[["font",{"size":10,"color":"000000","style":[0,0,0],"name":"\u5B8B\u4F53"}],"\u867D\u7136\u6211\u77E5\u9053\u7FA4\u4E3B\uFF0C\u4F60\u7684\u82F1\u8BED\u4E0D\u9519\uFF0C\u4F46\u662F",["face",57]," "]}}]})";
// Unlike the other captures, this one has a line break after "value":, so the decoder is fed JSON
// with whitespace between tokens.
const char* const kShake =
    "{\"retcode\":0,\"result\":[{\"poll_type\":\"shake_message\",\"value\":\n"
    "{\"msg_id\":568,\"from_uin\":2822367047,\"to_uin\":2501542492,\"msg_id2\":405490,"
    "\"msg_type\":9,\"reply_ip\":176498151}}]}";
// In the sys_g_msg captures, the rows and the blacklist are matched against t_gcode. from_uin is
// where announcements are queued and, for a join request, the group_uin of the answer.
const char* const kInvitedJoin =
    R"({"retcode":0,"result":[{"poll_type":"sys_g_msg","value":{"msg_id":5940,"from_uin":370154409,"to_uin":2501542492,"msg_id2":979390,"msg_type":33,"reply_ip":176498394,"type":"group_join","gcode":2570026216,"t_gcode":249818602,"op_type":3,"new_member":2501542492,"t_new_member":"","admin_uin":1448380605,"admin_nick":"\u521B\u5EFA\u8005"}}]})";
const char* const kLeave =
    R"({"retcode":0,"result":[{"poll_type":"sys_g_msg","value":{"msg_id":51488,"from_uin":1528509098,"to_uin":350512021,"msg_id2":180256,"msg_type":34,"reply_ip":176882139,"type":"group_leave","gcode":2676780935,"t_gcode":249818602,"op_type":2,"old_member":574849996,"t_old_member":""}}]})";
const char* const kJoinRequest =
    R"({"retcode":0,"result":[{"poll_type":"sys_g_msg","value":{"msg_id":10899,"from_uin":3060007976,"to_uin":350512021,"msg_id2":693883,"msg_type":35,"reply_ip":176752016,"type":"group_request_join","gcode":406247342,"t_gcode":249818602,"request_uin":2297680537,"t_request_uin":"","msg":""}}]})";
const char* const kMadeAdmin =
    R"({"retcode":0,"result":[{"poll_type":"sys_g_msg","value":{"msg_id":58825,"from_uin":848492696,"to_uin":1002053815,"msg_id2":584526,"msg_type":44,"reply_ip":180061855,"type":"group_admin_op","gcode":2227416282,"t_gcode":126658727,"op_type":1,"uin":1002053815,"t_uin":1002053815,"uin_flag":1}}]})";
// Shaped like the captured ones, for the rows no capture shows.
const char* const kApprovedJoin =
    R"({"retcode":0,"result":[{"poll_type":"sys_g_msg","value":{"msg_id":5941,"from_uin":370154409,"to_uin":2501542492,"msg_id2":979391,"msg_type":33,"reply_ip":176498394,"type":"group_join","gcode":2570026216,"t_gcode":249818602,"op_type":2,"new_member":2501542492,"t_new_member":"","admin_uin":1448380605}}]})";
// op_type picks the case within a type. For group_join, 3 is an invitation and 2 an approved join.
// For group_leave, 2 is leaving and 3 a removal. For group_admin_op, 1 gives the administrator
// role, 0 takes it and 5 announces nothing.
const char* const kRemoved =
    R"({"retcode":0,"result":[{"poll_type":"sys_g_msg","value":{"msg_id":51489,"from_uin":1528509098,"to_uin":350512021,"msg_id2":180257,"msg_type":34,"reply_ip":176882139,"type":"group_leave","gcode":2676780935,"t_gcode":249818602,"op_type":3,"old_member":574849996,"t_old_member":"","admin_uin":1448380605}}]})";
const char* const kAdminTaken =
    R"({"retcode":0,"result":[{"poll_type":"sys_g_msg","value":{"msg_id":58826,"from_uin":848492696,"to_uin":1002053815,"msg_id2":584527,"msg_type":44,"reply_ip":180061855,"type":"group_admin_op","gcode":2227416282,"t_gcode":126658727,"op_type":0,"uin":1002053815,"t_uin":1002053815,"uin_flag":0}}]})";
const char* const kAdminOther =
    R"({"retcode":0,"result":[{"poll_type":"sys_g_msg","value":{"msg_id":58827,"from_uin":848492696,"to_uin":1002053815,"msg_id2":584528,"msg_type":44,"reply_ip":180061855,"type":"group_admin_op","gcode":2227416282,"t_gcode":126658727,"op_type":5,"uin":1002053815,"t_uin":1002053815,"uin_flag":0}}]})";

// from_uin 111 is what the fixture maps to number 10111 under form 1.
std::string friend_message(const std::string& content_after_font) {
  return R"({"poll_type":"message","value":{"msg_id":1,"from_uin":111,"to_uin":9,"msg_type":9,"content":[["font",{"size":10,"color":"000000","style":[0,0,0],"name":"x"}],)" +
         content_after_font + "]}}";
}
// send_uin 444 is the member looked up (form 1, number 10444). from_uin 222, group_code 333 and
// info_seq 555 reach the log and the reply unchanged.
std::string group_message(const std::string& content_after_font) {
  return R"({"poll_type":"group_message","value":{"msg_id":2,"from_uin":222,"to_uin":9,"group_code":333,"send_uin":444,"seq":1,"info_seq":555,"content":[["font",{"size":10,"color":"000000","style":[0,0,0],"name":"x"}],)" +
         content_after_font + "]}}";
}
// The session sender 666 is looked up with form 2 (number 10666), and its id 777 goes into the
// session reply.
std::string session_message(const std::string& content_after_font) {
  return R"({"poll_type":"sess_message","value":{"msg_id":3,"from_uin":666,"to_uin":9,"id":777,"content":[["font",{"size":10,"color":"000000","style":[0,0,0],"name":"x"}],)" +
         content_after_font + "]}}";
}

// The only element of a one-element reply, as the poll loop hands it over.
std::string element_of(const std::string& reply) {
  auto elements = poll_reply_elements(reply);
  return elements.empty() ? std::string() : elements.front();
}

// The same element as a new message: its msg_id one higher (a repeated id is a message the
// server delivered twice, which the robot answers once).
std::string next_message(std::string element) {
  // Nine is the length of "msg_id":, so `at` is the first digit and `end` the comma after the
  // number. The element must hold a msg_id followed by a comma.
  const std::size_t at = element.find("\"msg_id\":") + 9;
  const std::size_t end = element.find(',', at);
  // For kFriendText, the digits 5596 are parsed, raised by one and written back as 5597; the rest
  // of the element is left as it was.
  element.replace(at, end - at, std::to_string(std::stoll(element.substr(at, end - at)) + 1));
  return element;
}

// A poll element's road through the robot: the WebQQ decoder turns it into an event, the
// robot's side logs it, answers it and runs the group administration through the requests.
struct Decoding {
  // admin, robot and decoder are built in the order they are declared below, which is the order
  // they need: robot takes the finished admin, and decoder takes the finished robot. Moving a
  // field up would hand over an object not yet built.
  Decoding(Services services, SettingsHub& hub, ContactLookup& lookups, MessageReplier& replies,
           MessageLogSink& log, OutgoingQueue& queue)
      : admin(services), robot(RobotEventLinks{hub, lookups, admin, replies, log, queue}) {}

  // Has the same shape as the callback PollLoop is given, so a test drives the decoder just as the
  // poll loop would.
  void decode_event(const std::string& element, PollEventKind kind) {
    decoder.decode_event(element, kind);
  }

  GroupAdminRequests admin;
  RobotEvents robot;
  EventDecoder decoder{robot};
};

struct TextCase {
  std::string name;
  std::string element;
  PollEventKind kind;
  std::string expected;
};

TEST(ReadMessageText, KeepsWhatFollowsTheFontElement) {
  const std::vector<TextCase> cases = {
      {"friend text keeps its closing quote", element_of(kFriendText), PollEventKind::FriendMessage,
       "123 \""},
      {"friend text with faces keeps the faces and quotes", element_of(kFriendFaces),
       PollEventKind::FriendMessage, R"(123",["face",1],"2343",["face",3]," ")"},
      {"group text keeps both quotes and decodes escapes", element_of(kGroupFace),
       PollEventKind::GroupMessage,
       "\"" + g("虽然我知道群主，你的英语不错，但是") + R"(",["face",57]," ")"},
      {"friend hello", friend_message(R"("hello")"), PollEventKind::FriendMessage, "hello\""},
      {"group hello", group_message(R"("hello")"), PollEventKind::GroupMessage, "\"hello\""},
      {"session hello", session_message(R"("hello")"), PollEventKind::SessionMessage, "\"hello\""},
      {"escapes other than \\u stay", friend_message(R"("a\"b\n\u4e2d")"),
       PollEventKind::FriendMessage, "a\\\"b\\n" + g("中") + "\""},
      {"a friend message starting with a face has no text", friend_message(R"(["face",1])"),
       PollEventKind::FriendMessage, ""},
      {"no content", R"({"poll_type":"message","value":{"from_uin":1}})",
       PollEventKind::FriendMessage, ""},
      {"font written with sorted keys",
       R"({"poll_type":"message","value":{"content":[["font",{"color":"000000","name":"x","size":10,"style":[0,0,0]}],"hi"],"from_uin":1}})",
       PollEventKind::FriendMessage, "hi\""},
      {"a text holding ]} and },{", friend_message(R"("a]}b},{c")"), PollEventKind::FriendMessage,
       "a]}b},{c\""},
      {"a group text holding ]}", group_message(R"("[x]}",["face",1])"),
       PollEventKind::GroupMessage, R"("[x]}",["face",1])"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(read_message_text(c.element, c.kind), c.expected) << c.name;
  }
}

class DecoderTest : public ::testing::Test {
 protected:
  DecoderTest() {
    servers.point_all_at("qq.test");
    session.update([](SessionValues& v) {
      v.clientid = "5412354";
      v.psessionid = "PS8368";
    });
    // Publishes the defaults, so the robot sees auto_reply and member_notice on from the first
    // decode.
    settings([](RobotSettings&) {});
    // Form 1 numbers cover the friend, group member and shake senders, and form 2 covers the
    // session sender. Any other lookup misses and yields an empty number.
    lookups.numbers = {{"1:2741929222", "10001"},
                       {"1:111", "10111"},
                       {"1:444", "10444"},
                       {"2:666", "10666"},
                       {"1:2822367047", "10002"}};
  }

  // Publishes settings with auto-reply on, changed by `change`.
  void settings(const std::function<void(RobotSettings&)>& change) {
    // Starts from a fresh RobotSettings each time, so nothing from an earlier call carries over.
    // For example, settings({}) after a shake_reply was set publishes an empty one.
    RobotSettings s;
    s.auto_reply = true;
    s.member_notice = true;
    change(s);
    hub.robot.publish(s);
  }

  FakeWebClient web;
  ServerSettings servers = ServerSettings::defaults();
  SessionState session;
  SettingsHub hub;
  FakeLookup lookups;
  RecordingReplier replies;
  RecordingLog log;
  RecordingQueue queue;
  // Declared last, so the web client, settings, session, hub and recorders it refers to already
  // exist when it is built.
  Decoding decoder{Services{web, servers, session}, hub, lookups, replies, log, queue};
};

using Entry = std::pair<std::string, std::string>;
using Call = std::vector<std::string>;

TEST_F(DecoderTest, FriendMessageIsLoggedAndAnsweredWhileAutoReplyIsOn) {
  // The number comes from the form 1 lookup of from_uin 2741929222 and goes into both the log text
  // and the friend reply. The raw from_uin is the reply's second argument.
  decoder.decode_event(element_of(kFriendText), PollEventKind::FriendMessage);
  EXPECT_EQ(
      log.entries,
      (std::vector<Entry>{{g("好友"), g("来自好友：") + "10001" + g("的消息：") + "123 \""}}));
  EXPECT_EQ(replies.calls, (std::vector<Call>{{"friend", "10001", "2741929222", "123 \""}}));
  EXPECT_EQ(lookups.calls, (std::vector<std::string>{"number 1:2741929222"}));

  settings([](RobotSettings& s) { s.auto_reply = false; });
  // A new msg_id keeps the duplicate check out of the way, so the counts below show only the
  // effect of turning auto_reply off.
  decoder.decode_event(next_message(element_of(kFriendText)), PollEventKind::FriendMessage);
  EXPECT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(replies.calls.size(), 1u) << "logged but not answered with auto-reply off";
}

TEST_F(DecoderTest, FriendOrSessionMessageWithoutNumberIsDroppedButGroupMessageIsLogged) {
  lookups.numbers.clear();
  decoder.decode_event(element_of(kFriendText), PollEventKind::FriendMessage);
  decoder.decode_event(session_message(R"("hi")"), PollEventKind::SessionMessage);
  EXPECT_TRUE(log.entries.empty());
  EXPECT_TRUE(replies.calls.empty());

  decoder.decode_event(element_of(kGroupFace), PollEventKind::GroupMessage);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].first, g("Q群"));
  // The member number is empty, so the member label is followed directly by the message label in
  // the log text.
  const std::string expected_start =
      g("来自群：") + "196154886" + g("群员") + g("的消息：") + "\"" + g("虽然");
  EXPECT_EQ(log.entries[0].second.substr(0, expected_start.size()), expected_start);
  ASSERT_EQ(replies.calls.size(), 1u);
  EXPECT_EQ(replies.calls[0][0], "group");
  // Indices 1, 2, 4 and 5 are info_seq, group_code, from_uin and number; the text at index 3 is
  // left out. The number is empty because the lookup missed.
  EXPECT_EQ(
      (Call{replies.calls[0][1], replies.calls[0][2], replies.calls[0][4], replies.calls[0][5]}),
      (Call{"196154886", "3649449894", "3296454801", ""}));
}

TEST_F(DecoderTest, GroupAndSessionMessagesReachTheirRulesWithTheirFields) {
  decoder.decode_event(group_message(R"("hello")"), PollEventKind::GroupMessage);
  decoder.decode_event(session_message(R"("hi")"), PollEventKind::SessionMessage);
  EXPECT_EQ(log.entries,
            (std::vector<Entry>{{g("Q群"), g("来自群：") + "555" + g("群员") + "10444" +
                                               g("的消息：") + "\"hello\""},
                                {g("临时"), g("来自：") + "10666" + g("的消息：") + "\"hi\""}}));
  EXPECT_EQ(replies.calls, (std::vector<Call>{{"group", "555", "333", "\"hello\"", "222", "10444"},
                                              {"session", "10666", "666", "777", "\"hi\""}}));
  // A group message costs one lookup, of send_uin with form 1, and a session message one of
  // from_uin with form 2. The group's from_uin 222 is never looked up.
  EXPECT_EQ(lookups.calls, (std::vector<std::string>{"number 1:444", "number 2:666"}));
}

TEST_F(DecoderTest, ShakeIsLoggedAndItsReplyQueuedEvenWithAutoReplyOff) {
  // With auto_reply off, the shake answer still goes out, and its text comes from shake_reply.
  settings([&](RobotSettings& s) {
    s.auto_reply = false;
    s.shake_reply = g("别抖了");
  });
  decoder.decode_event(element_of(kShake), PollEventKind::Shake);
  EXPECT_EQ(log.entries,
            (std::vector<Entry>{{g("好友"), g("来自好友：") + "10002" + g("的震动")}}));
  // The shake answer is a friend send addressed to the raw from_uin, while the log shows the
  // looked-up number 10002.
  ASSERT_EQ(queue.items().size(), 1u);
  EXPECT_EQ(queue.items()[0].kind, kSendFriend);
  EXPECT_EQ(queue.items()[0].target, "2822367047");
  EXPECT_EQ(queue.items()[0].text, g("别抖了"));
  EXPECT_EQ(queue.items()[0].extra, "");

  // The defaults leave shake_reply empty, so the next shake is logged but queues nothing.
  settings([](RobotSettings&) {});
  decoder.decode_event(next_message(element_of(kShake)), PollEventKind::Shake);
  EXPECT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(queue.items().size(), 1u) << "an empty shake reply sends nothing";
}

TEST_F(DecoderTest, GroupWebMessageDoesNothing) {
  // A group web message is ignored before any lookup, log entry or web request.
  decoder.decode_event(group_message(R"("hello")"), PollEventKind::GroupWebMessage);
  EXPECT_TRUE(log.entries.empty());
  EXPECT_TRUE(lookups.calls.empty());
  EXPECT_TRUE(web.requests().empty());
}

// What one group system message should make the robot do.
struct SystemCase {
  std::string name;
  const char* reply;
  std::function<void(RobotSettings&)> settings;
  // Each row is group, member list, reason.
  GroupAdminTable rows;
  std::vector<std::string> announcements;  // texts queued to the group
  std::vector<std::string> requests;       // "METHOD url [body]", the &t= value cut off
};

// Request URLs end in a &t= time stamp, so everything from the last &t= on is cut. An empty method
// counts as GET, and a body follows after a space.
std::string describe(const WebRequest& request) {
  std::string url = request.url;
  const auto t = url.rfind("&t=");
  if (t != std::string::npos) url.erase(t);
  std::string text = (request.method.empty() ? "GET" : request.method) + " " + url;
  if (!request.body.empty()) text += " " + request.body;
  return text;
}

TEST_F(DecoderTest, GroupSystemMessagesFollowTheGroupAdministrationRules) {
  // The nicks name new_member, old_member, the administrator change's uin and request_uin. The two
  // numbers are the joiner's and the requester's, matched when rows list members.
  lookups.nicks = {
      {"2501542492", "Ann"}, {"574849996", "Bob"}, {"1002053815", "Cy"}, {"2297680537", "Dee"}};
  lookups.numbers["1:2501542492"] = "30001";
  lookups.numbers["1:2297680537"] = "30002";
  const auto notice_off = [](RobotSettings& s) { s.member_notice = false; };
  const auto keep = [](RobotSettings&) {};
  const auto admin_on = [](RobotSettings& s) { s.group_admin = true; };
  const auto admin_agree = [](RobotSettings& s) {
    s.group_admin = true;
    s.auto_agree = true;
  };
  // op_type=2 accepts a join request with an empty msg. group_uin is the request's from_uin, and
  // req_uin is its request_uin.
  const std::string accept =
      "GET http://qq.test/channel/op_group_join_req?group_uin=3060007976&req_uin=2297680537"
      "&msg=&op_type=2&clientid=5412354&psessionid=PS8368";
  // A refusal is op_type=3 with the row's reason in msg. A reason stored as GBK appears as
  // percent-encoded UTF-8, with the space as %20.
  const auto refuse = [](const std::string& encoded_reason) {
    return "GET http://qq.test/channel/op_group_join_req?group_uin=3060007976&req_uin=2297680537"
           "&msg=" +
           encoded_reason + "&op_type=3&clientid=5412354&psessionid=PS8368";
  };
  // A POST for group t_gcode 249818602 whose ul field holds the joiner's number 30001 followed by
  // an encoded comma.
  const std::string kick =
      "POST http://qq.test/air/?w=a&c=admin&a=member&g=249818602 ul=30001%2C&m=bdu";
  const std::string approved = "Ann" + g(",欢迎你加入群，快来和大家沟通沟通吧！~~");

  // A kick replaces the welcome. A join request is answered only when group_admin and auto_agree
  // are both on and a row exists for the group. It is accepted with a welcome when the requester
  // is unlisted or the reason is 1, left open for reason 2, and refused with the reason otherwise,
  // an empty reason included.
  const std::vector<SystemCase> cases = {
      {"invited join",
       kInvitedJoin,
       keep,
       {},
       {"Ann" + g("应邀加入本群，大家来点掌声吧！~~~~~")},
       {}},
      {"invited join without notices", kInvitedJoin, notice_off, {}, {}, {}},
      {"approved join is welcomed even without notices",
       kApprovedJoin,
       notice_off,
       {},
       {approved},
       {}},
      {"approved join of a listed member is kicked",
       kApprovedJoin,
       admin_on,
       {{"111,249818602", "5,30001,7", "x"}},
       {},
       {kick}},
      {"[t*] kicks every joiner", kApprovedJoin, admin_on, {{"249818602", "[t*]", ""}}, {}, {kick}},
      {"a later row for the group can list the joiner",
       kApprovedJoin,
       admin_on,
       {{"249818602", "999", ""}, {"249818602", "30001", ""}},
       {},
       {kick}},
      {"no kick while group administration is off",
       kApprovedJoin,
       keep,
       {{"249818602", "[t*]", ""}},
       {approved},
       {}},
      {"no kick for an unlisted member",
       kApprovedJoin,
       admin_on,
       {{"249818602", "999", ""}},
       {approved},
       {}},
      {"leave", kLeave, keep, {}, {"Bob" + g("离开了本群！大家速度来鄙视吧！~")}, {}},
      {"leave without notices", kLeave, notice_off, {}, {}, {}},
      {"removal",
       kRemoved,
       keep,
       {},
       {"Bob" + g("因违规了本群操作被移出了本群群，大家速来鄙视吧！")},
       {}},
      {"made administrator",
       kMadeAdmin,
       keep,
       {},
       {"Cy" + g("成为了管理，大家快来恭喜他/她~")},
       {}},
      {"administrator taken",
       kAdminTaken,
       keep,
       {},
       {"Cy" + g("被取消了管理员身份，活该，谁让你做的不好呢，哈哈！！！")},
       {}},
      {"unknown administrator change", kAdminOther, keep, {}, {}, {}},
      {"join request accepted",
       kJoinRequest,
       admin_agree,
       {{"249818602", "", "x"}},
       {"Dee" + g(",欢迎你加入群，快来和大家沟通沟通吧！~~~")},
       {accept}},
      {"listed requester accepted by reason 1",
       kJoinRequest,
       admin_agree,
       {{"249818602", "30002", "1"}},
       {"Dee" + g(",欢迎你加入群，快来和大家沟通沟通吧！~~~")},
       {accept}},
      {"join request left open by reason 2",
       kJoinRequest,
       admin_agree,
       {{"249818602", "[a*]", "2"}},
       {},
       {}},
      {"join request refused with the reason",
       kJoinRequest,
       admin_agree,
       {{"249818602", "30002", g("不收 人")}},
       {},
       {refuse("%E4%B8%8D%E6%94%B6%20%E4%BA%BA")}},
      {"join request refused with an empty reason",
       kJoinRequest,
       admin_agree,
       {{"249818602", "[a*]", ""}},
       {},
       {refuse("")}},
      {"join request to a group without a row stays open",
       kJoinRequest,
       admin_agree,
       {{"1234", "[a*]", "no"}},
       {},
       {}},
      {"join request stays open without automatic agreement",
       kJoinRequest,
       admin_on,
       {{"249818602", "", ""}},
       {},
       {}},
      {"blacklisted group",
       kApprovedJoin,
       [](RobotSettings& s) { s.blacklist = "1,249818602,2"; },
       {},
       {},
       {}},
      {"auto-reply off",
       kJoinRequest,
       [](RobotSettings& s) {
         // Nothing happens here even though both administration switches are on and the row would
         // accept.
         s.auto_reply = false;
         s.group_admin = true;
         s.auto_agree = true;
       },
       {{"249818602", "", "x"}},
       {},
       {}},
  };
  // Each case gets its own queue and web client, so its announcements and requests start empty.
  // The log, replier and lookups are shared, which lets the check after the loop cover every case.
  for (const SystemCase& c : cases) {
    RecordingQueue fresh_queue;
    FakeWebClient fresh_web;
    Decoding one{Services{fresh_web, servers, session}, hub, lookups, replies, log, fresh_queue};
    settings(c.settings);
    // Replaces the previous case's rows.
    hub.group_admin.publish(c.rows);
    one.decode_event(element_of(c.reply), PollEventKind::GroupSystemMessage);

    std::vector<std::string> announced;
    for (const SendQueueItem& item : fresh_queue.items()) {
      EXPECT_EQ(item.kind, kSendGroup) << c.name;
      // Announcements are group sends addressed to the capture's from_uin, not to gcode or
      // t_gcode.
      EXPECT_EQ(item.target, json_raw_field(c.reply, "from_uin")) << c.name;
      EXPECT_EQ(item.extra, "") << c.name;
      announced.push_back(item.text);
    }
    // An approved join is welcomed even with member_notice off, while invitations and leaves are
    // not announced then.
    EXPECT_EQ(announced, c.announcements) << c.name;
    std::vector<std::string> requests;
    for (const WebRequest& r : fresh_web.requests()) requests.push_back(describe(r));
    EXPECT_EQ(requests, c.requests) << c.name;
  }
  EXPECT_TRUE(log.entries.empty()) << "group system messages are never logged";
}

TEST_F(DecoderTest, AnnouncementWithFailedNickLookupIsTheBarePhrase) {
  // The fixture has no nicks, so the lookup of old_member yields an empty string, and nothing
  // stands in front of the phrase.
  decoder.decode_event(element_of(kLeave), PollEventKind::GroupSystemMessage);
  ASSERT_EQ(queue.items().size(), 1u);
  EXPECT_EQ(queue.items()[0].text, g("离开了本群！大家速度来鄙视吧！~"));
}

TEST_F(DecoderTest, BlacklistedGroupCostsNoLookup) {
  // The blacklist is checked before any lookup, so a blacklisted t_gcode costs neither a nick nor
  // a number lookup.
  settings([](RobotSettings& s) { s.blacklist = "249818602"; });
  decoder.decode_event(element_of(kInvitedJoin), PollEventKind::GroupSystemMessage);
  EXPECT_TRUE(lookups.calls.empty());
  EXPECT_TRUE(queue.items().empty());
}

struct AdminRuleCase {
  std::string name;
  bool group_admin;
  bool auto_agree;
  GroupAdminTable rows;
  bool kick;
  // What join_request_answer returns: "1" accepts, "2" leaves the request open, and any other
  // value is the refusal reason.
  std::string answer;
};

TEST(GroupAdministrationRules, MatchGroupsAndMembersAsSubstrings) {
  // Matching is by substring: group "100" is found in row "91001", and member "200" in "12003". A
  // kick needs only group_admin, while an answer needs both switches. [A*] matches like [a*] and
  // answers with its reason. [t*] kicks but leaves the answer at 1. The first row for the group
  // decides the answer even when a later row lists the member for a kick.
  const std::vector<AdminRuleCase> cases = {
      {"switches off", false, false, {{"100", "[t*]", "r"}}, false, "2"},
      {"agree off", true, false, {{"100", "200", "r"}}, true, "2"},
      {"no row for the group", true, true, {{"300", "200", "r"}}, false, "2"},
      {"listed member", true, true, {{"100", "200", "r"}}, true, "r"},
      {"group inside a longer number", true, true, {{"91001", "200", "r"}}, true, "r"},
      {"member inside a longer number", true, true, {{"100", "12003", "r"}}, true, "r"},
      {"unlisted member accepted", true, true, {{"100", "555", "r"}}, false, "1"},
      {"[a*] answers everyone", true, true, {{"100", "[A*]", "why"}}, false, "why"},
      {"[t*] kicks everyone", true, true, {{"100", "[t*]", "z"}}, true, "1"},
      {"first row decides the answer",
       true,
       true,
       {{"100", "555", "first"}, {"100", "200", "second"}},
       true,
       "1"},
  };
  for (const AdminRuleCase& c : cases) {
    RobotSettings s;
    s.group_admin = c.group_admin;
    s.auto_agree = c.auto_agree;
    // Every case asks about group "100" and member "200".
    EXPECT_EQ(should_kick_joiner(s, c.rows, "100", "200"), c.kick) << c.name;
    EXPECT_EQ(join_request_answer(s, c.rows, "100", "200"), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace novrel
