/*
 * Tests read_frame, which turns one raw text frame into a Frame variant: an event type, an
 * ApiResponse, or Skipped with a reason. Captured sample files under ONEBOT_SAMPLES_DIR check that
 * real frames are read and land on the kind their name gives. Hand-written frames check how ids,
 * times, text encoding, private-message sessions, notices, requests, meta events and responses are
 * interpreted. Text fields are compared after utf8_to_gbk, so decoded text comes out in GBK.
 * Malformed or unsupported input must become Skipped with a non-empty reason.
 */
#include "core/onebot/onebot_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/charset.h"

namespace novrel::onebot {
namespace {

using nlohmann::json;

// Reports any Skipped reason as a failure and checks the alternative. On a mismatch it returns a
// default T, so the caller's field checks still run instead of std::get throwing.
template <typename T>
T expect_kind(const Frame& frame) {
  if (const auto* skipped = std::get_if<Skipped>(&frame)) {
    ADD_FAILURE() << "skipped: " << skipped->reason;
  }
  EXPECT_TRUE(std::holds_alternative<T>(frame)) << "variant index " << frame.index();
  return std::holds_alternative<T>(frame) ? std::get<T>(frame) : T{};
}

// Reads the whole file in binary, so its bytes reach read_frame exactly as stored.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every captured frame is read; event files give the event their name says.
TEST(OneBotSamples, EveryCapturedFrameIsRead) {
  struct Expectation {
    std::string prefix;
    std::size_t variant;  // index in Frame
  };
  // A default-constructed Frame holds its first alternative. The two unused kinds below are
  // expected to land in that same alternative.
  const Frame probe;
  const std::vector<Expectation> table = {
      {"event-message-", Frame(MessageEvent{}).index()},
      {"event-meta-heartbeat-", Frame(HeartbeatEvent{}).index()},
      {"event-meta-lifecycle-", Frame(LifecycleEvent{}).index()},
      {"event-notice-notify-poke-", Frame(ShakeEvent{}).index()},
      {"event-notice-group_increase-", Frame(MemberJoinedEvent{}).index()},
      {"event-notice-group_decrease-", Frame(MemberLeftEvent{}).index()},
      {"event-notice-group_admin-", Frame(AdminChangedEvent{}).index()},
      {"event-request-group-add-", Frame(JoinRequestEvent{}).index()},
      // Kinds the robot has no use for: read, then skipped on purpose.
      {"event-notice-friend_add-", probe.index()},
      {"event-request-friend-", probe.index()},
  };
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ONEBOT_SAMPLES_DIR)) {
    const std::string name = entry.path().filename().string();
    // Only .json files are counted and read; anything else in the folder is passed over.
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    ++files;
    const std::string text = read_file(entry.path());
    // parse_frame_json must accept every sample as JSON, even those read_frame later skips.
    EXPECT_FALSE(parse_frame_json(text).is_discarded());
    const Frame frame = read_frame(text);
    // A response sample is only held to ApiResponse when it has a "status" key.
    if (name.starts_with("api-") && name.find("-response-") != std::string::npos &&
        text.find("\"status\"") != std::string::npos) {
      EXPECT_TRUE(std::holds_alternative<ApiResponse>(frame));
    }
    for (const Expectation& e : table) {
      if (!name.starts_with(e.prefix)) continue;
      EXPECT_EQ(frame.index(), e.variant);
      if (const auto* skipped = std::get_if<Skipped>(&frame)) {
        // For a skipped sample, the reason must end by naming the unused kind.
        EXPECT_TRUE(skipped->reason.ends_with("not used: friend_add") ||
                    skipped->reason.ends_with("not used: friend/"))
            << skipped->reason;
      }
    }
  }
  // Requiring at least 30 samples keeps an empty or wrong folder from passing with nothing
  // checked.
  EXPECT_GE(files, 30);
}

TEST(OneBotSamples, CapturedMessagesInDetail) {
  const std::string dir = ONEBOT_SAMPLES_DIR;
  const auto friend_message = expect_kind<MessageEvent>(
      read_frame(read_file(dir + "/event-message-private-friend-01.json")));
  EXPECT_EQ(friend_message.kind, MessageKind::Friend);
  EXPECT_EQ(friend_message.user_id, "1002");
  EXPECT_EQ(friend_message.message_id, "-487913662");
  EXPECT_EQ(friend_message.time, 1643860062);
  EXPECT_EQ(friend_message.text.text, "test\"");

  const auto temp = expect_kind<MessageEvent>(
      read_frame(read_file(dir + "/event-message-private-group-01.json")));
  // A private message with a group source is a Session, and it carries that group's id.
  EXPECT_EQ(temp.kind, MessageKind::Session);
  EXPECT_EQ(temp.group_id, "3000000001");
  EXPECT_EQ(temp.text.text, utf8_to_gbk("\"猜猜我是谁？\""));

  const auto at = expect_kind<MessageEvent>(
      read_frame(read_file(dir + "/event-message-group-at-array-01.json")));
  EXPECT_EQ(at.kind, MessageKind::Group);
  EXPECT_EQ(at.group_id, "3000000001");
  EXPECT_EQ(at.user_id, "2000000001");
  EXPECT_EQ(at.text.text, "\" \"");
  // text drops the @ mention, while log_text keeps it as [@id].
  EXPECT_EQ(at.text.log_text, "\"[@1000000001]\",\" \"");

  const auto request = expect_kind<JoinRequestEvent>(
      read_frame(read_file(dir + "/event-request-group-add-01.json")));
  EXPECT_EQ(request.flag, "3000000001|1718037977030305");
  EXPECT_EQ(request.user_id, "0");

  const auto failure =
      expect_kind<ApiResponse>(read_frame(read_file(dir + "/api-auth_failed-response-01.json")));
  EXPECT_FALSE(failure.ok);
  EXPECT_EQ(failure.retcode, 1403);
  EXPECT_TRUE(failure.echo.is_null());
  // The response message is converted to GBK like event text.
  EXPECT_EQ(failure.message, utf8_to_gbk("token验证失败"));
}

// Private messages: friend or temporary session, and the session's group wherever the
// implementation put it.
TEST(OneBotEvents, FriendOrSessionAndTheSessionGroup) {
  struct Case {
    const char* name;
    std::string extra;  // members added to a private message from 2000000001
    MessageKind kind;
    std::string group;
  };
  // sub_type friend is always Friend, even with a group_id. sub_type group is a Session, with the
  // group taken from sender.group_id, a top-level group_id, or a non-zero temp_source. A
  // temp_source of 0 gives no group, and the top-level 284840486 is not taken as one. Another
  // sub_type is a Session only when temp_source is present.
  const std::vector<Case> cases = {
      {"friend", R"("sub_type":"friend")", MessageKind::Friend, ""},
      {"friend even with a group_id", R"("sub_type":"friend","group_id":5)", MessageKind::Friend,
       ""},
      {"go-cqhttp: sender.group_id",
       R"("sub_type":"group","temp_source":0,"sender":{"user_id":1,"group_id":3000000002})",
       MessageKind::Session, "3000000002"},
      {"NapCat: top-level group_id",
       R"("sub_type":"group","group_id":"3000000003","temp_source":0)", MessageKind::Session,
       "3000000003"},
      {"NapCat: group not found", R"("sub_type":"group","group_id":284840486,"temp_source":0)",
       MessageKind::Session, ""},
      {"LLOneBot: group in temp_source", R"("sub_type":"group","temp_source":3000000004)",
       MessageKind::Session, "3000000004"},
      {"Lagrange: no group at all", R"("sub_type":"group")", MessageKind::Session, ""},
      {"other sub_type with a source", R"("sub_type":"other","temp_source":0)",
       MessageKind::Session, ""},
      {"stranger without a source", R"("sub_type":"other")", MessageKind::Friend, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame =
        R"({"post_type":"message","message_type":"private","self_id":1000000001,)"
        R"("user_id":2000000001,"message":"hi",)" +
        c.extra + "}";
    const auto event = expect_kind<MessageEvent>(read_frame(frame));
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event.group_id, c.group);
    EXPECT_EQ(event.user_id, "2000000001");
  }
}

TEST(OneBotEvents, TolerantOfHowImplementationsWriteFields) {
  // Keys last-first, ids as strings, a time in milliseconds, an opaque message id, escaped
  // non-ASCII with a surrogate pair, a trailing newline and unknown members.
  const std::string frame =
      R"({"message":[{"data":{"text":"\u4F60\u597D\uD83D\uDC40"},"type":"text"}],"font":"Arial",)"
      R"("group_id":"3000000001","user_id":"2759372655","message_id":"bWVzc2FnZQ==",)"
      R"("sender":{"nickname":"\u6728\u843D","card":null,"extra":{"x":[1]}},"raw":{"a":1},)"
      R"("time":1725625678123,"message_type":"group","self_id":"1000000001",)"
      R"("post_type":"message"})"
      "\n";
  const auto event = expect_kind<MessageEvent>(read_frame(frame));
  EXPECT_EQ(event.kind, MessageKind::Group);
  EXPECT_EQ(event.group_id, "3000000001");
  EXPECT_EQ(event.user_id, "2759372655");
  EXPECT_EQ(event.message_id, "bWVzc2FnZQ==");
  // The millisecond time 1725625678123 is read as 1725625678 seconds.
  EXPECT_EQ(event.time, 1725625678);
  EXPECT_EQ(event.nickname, utf8_to_gbk("木落"));
  // A null card reads as an empty string.
  EXPECT_EQ(event.card, "");
  // The expected GBK text holds only the two characters. The character from the surrogate pair is
  // absent.
  EXPECT_EQ(event.text.text, utf8_to_gbk("\"你好\""));

  // Invalid UTF-8 inside a text: the frame is still read, the bad bytes are gone.
  const std::string broken = std::string(R"({"post_type":"message","message_type":"private",)") +
                             R"("sub_type":"friend","user_id":7,"message":"a)" + "\xff\xc3" +
                             R"(b"})";
  // The invalid bytes \xff\xc3 are dropped between a and b, and the rest of the frame still reads.
  EXPECT_EQ(expect_kind<MessageEvent>(read_frame(broken)).text.text, "ab\"");
}

TEST(OneBotEvents, BadInputIsSkippedWithAReason) {
  // In order: empty, not JSON, truncated, an array, message_sent, an unknown or non-string
  // post_type, none at all, a non-string message, a missing, fractional, non-digit or plus-signed
  // user_id, an oversized user_id up to the largest 64-bit unsigned value, a group message without
  // group_id, an unknown message_type, and the robot's own message. Then notices without the
  // needed fields, disband, an unknown admin sub_type, a poke aimed elsewhere and the robot poking
  // itself. Then an invite, add requests missing flag or group_id, an unknown meta type, a lone
  // surrogate, and one byte over kMaxFrameBytes.
  const std::vector<std::string> frames = {
      "",
      "not json",
      "{\"post_type\":\"message\"",
      "[1,2,3]",
      R"({"post_type":"message_sent","message_type":"private","user_id":1,"message":"x"})",
      R"({"post_type":"carrier_pigeon"})",
      R"({"post_type":7})",
      R"({"hello":"world"})",
      R"({"post_type":"message","message_type":"private","user_id":1,"message":5})",
      R"({"post_type":"message","message_type":"private","message":"x"})",
      R"({"post_type":"message","message_type":"private","user_id":1.5,"message":"x"})",
      R"({"post_type":"message","message_type":"private","user_id":"12a","message":"x"})",
      R"({"post_type":"message","message_type":"private","user_id":"+12","message":"x"})",
      R"({"post_type":"message","message_type":"private","user_id":"99999999999999999999","message":"x"})",
      R"({"post_type":"message","message_type":"private","user_id":18446744073709551615,"message":"x"})",
      R"({"post_type":"message","message_type":"group","user_id":1,"message":"x"})",
      R"({"post_type":"message","message_type":"channel","user_id":1,"message":"x"})",
      R"({"post_type":"message","message_type":"private","self_id":1,"user_id":1,"message":"x"})",
      R"({"post_type":"notice","notice_type":"group_increase","user_id":1})",
      R"({"post_type":"notice","notice_type":"group_decrease","sub_type":"disband","group_id":2,"user_id":1})",
      R"({"post_type":"notice","notice_type":"group_admin","sub_type":"maybe","group_id":2,"user_id":1})",
      R"({"post_type":"notice","notice_type":"notify","sub_type":"poke","self_id":1,"user_id":2,"group_id":3,"target_id":4})",
      R"({"post_type":"notice","notice_type":"notify","sub_type":"poke","self_id":1,"user_id":1,"target_id":1})",
      R"({"post_type":"request","request_type":"group","sub_type":"invite","group_id":2,"flag":"f"})",
      R"({"post_type":"request","request_type":"group","sub_type":"add","group_id":2})",
      R"({"post_type":"request","request_type":"group","sub_type":"add","flag":"f"})",
      R"({"post_type":"meta_event","meta_event_type":"weather"})",
      "{\"post_type\":\"message\",\"message\":\"\\ud83d\"}",
      std::string(kMaxFrameBytes + 1, ' '),
  };
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame.substr(0, 120));
    const Frame read = read_frame(frame);
    ASSERT_TRUE(std::holds_alternative<Skipped>(read)) << "variant " << read.index();
    EXPECT_FALSE(std::get<Skipped>(read).reason.empty());
  }
}

TEST(OneBotEvents, PokesAimedAtTheRobotAreShakes) {
  const auto group_poke = expect_kind<ShakeEvent>(read_frame(
      R"({"post_type":"notice","notice_type":"notify","sub_type":"poke","self_id":1,"user_id":2,"group_id":3,"target_id":"1"})"));
  EXPECT_EQ(group_poke.user_id, "2");
  EXPECT_EQ(group_poke.group_id, "3");
  // A private poke without a usable target, in the old form without sub_type.
  const auto private_poke = expect_kind<ShakeEvent>(read_frame(
      R"({"post_type":"notice","notice_type":"poke","self_id":1,"user_id":2,"target_id":0})"));
  EXPECT_EQ(private_poke.user_id, "2");
  EXPECT_EQ(private_poke.group_id, "");
}

TEST(OneBotEvents, GroupSystemNotices) {
  const auto invited = expect_kind<MemberJoinedEvent>(read_frame(
      R"({"post_type":"notice","notice_type":"group_increase","sub_type":"invite","self_id":1,"group_id":2,"user_id":3,"operator_id":4})"));
  EXPECT_TRUE(invited.invited);
  EXPECT_EQ(invited.operator_id, "4");
  EXPECT_FALSE(
      expect_kind<MemberJoinedEvent>(
          read_frame(
              R"({"post_type":"notice","notice_type":"group_increase","sub_type":"approve","group_id":2,"user_id":3})"))
          .invited);

  struct Leave {
    std::string sub_type;
    std::string user;
    LeaveKind how;
  };
  // A kick whose user_id equals self_id 1 is KickMe, the same as kick_me. With no operator_id
  // given, it reads as "0".
  for (const Leave& c : std::vector<Leave>{{"leave", "3", LeaveKind::Leave},
                                           {"kick", "3", LeaveKind::Kick},
                                           {"kick", "1", LeaveKind::KickMe},
                                           {"kick_me", "1", LeaveKind::KickMe}}) {
    SCOPED_TRACE(c.sub_type + " " + c.user);
    const auto left = expect_kind<MemberLeftEvent>(read_frame(
        R"({"post_type":"notice","notice_type":"group_decrease","self_id":1,"group_id":2,"sub_type":")" +
        c.sub_type + R"(","user_id":)" + c.user + "}"));
    EXPECT_EQ(left.how, c.how);
    EXPECT_EQ(left.operator_id, "0");
  }
  EXPECT_TRUE(
      expect_kind<AdminChangedEvent>(
          read_frame(
              R"({"post_type":"notice","notice_type":"group_admin","sub_type":"set","group_id":2,"user_id":3})"))
          .made_admin);
}

TEST(OneBotEvents, RequestsMetaAndResponses) {
  const auto request = expect_kind<JoinRequestEvent>(read_frame(
      R"({"post_type":"request","request_type":"group","sub_type":"add","group_id":2,"user_id":3,"flag":1647619872000000,"comment":"问题：1\n答案：2"})"));
  EXPECT_EQ(request.flag, "1647619872000000");
  EXPECT_EQ(request.comment, utf8_to_gbk("问题：1\n答案：2"));

  const auto heartbeat = expect_kind<HeartbeatEvent>(read_frame(
      R"({"post_type":"meta_event","meta_event_type":"heartbeat","interval":"5000","status":{"online":false}})"));
  // An interval given as the string "5000" is read as a number.
  EXPECT_EQ(heartbeat.interval_ms, 5000);
  EXPECT_EQ(heartbeat.online, false);
  // With no interval member at all, interval_ms is 0.
  EXPECT_EQ(
      expect_kind<HeartbeatEvent>(
          read_frame(R"({"post_type":"meta_event","meta_event_type":"heartbeat","status":null})"))
          .interval_ms,
      0);

  const auto go_cqhttp = expect_kind<ApiResponse>(read_frame(
      R"({"data":null,"echo":0,"msg":"SEND_MSG_API_ERROR","retcode":100,"status":"failed","wording":"发送失败"})"));
  EXPECT_FALSE(go_cqhttp.ok);
  // A numeric echo is kept as the JSON number 0, not turned into a string.
  EXPECT_EQ(go_cqhttp.echo, json(0));
  EXPECT_EQ(go_cqhttp.message, "SEND_MSG_API_ERROR");
  EXPECT_EQ(go_cqhttp.wording, utf8_to_gbk("发送失败"));
  const auto strange = expect_kind<ApiResponse>(
      read_frame(R"({"status":"ok","retcode":1200,"data":{"message_id":1},"echo":"e1"})"));
  // status ok with a non-zero retcode is still not ok, and the data is kept anyway.
  EXPECT_FALSE(strange.ok);
  EXPECT_EQ(strange.data["message_id"], 1);
}

}  // namespace
}  // namespace novrel::onebot
