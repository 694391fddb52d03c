/*
 * Checks the requests Sender makes against a recording web client. Each test calls send_message,
 * then reads the URL, method and form body of the requests that call added. The fixture points
 * every server at one host, stores a client id and a session id, publishes robot font settings and
 * a two-name picture table, and preloads answers for the two signature paths. Friend sends make
 * one POST, while group-picture and session sends first make a signature request. Expected bodies
 * are built from URL-encoded pieces: a per-case head, one of the font openings, and tail, which
 * takes the message id read back from the body because ids are not fixed.
 */
#include "core/outgoing/sender.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/outgoing/outgoing_queue.h"
#include "core/outgoing/picture_table.h"
#include "core/common/random.h"
#include "core/web/url_codec.h"
#include "support/core_fakes.h"

namespace novrel {
namespace {

using testing::FakeWebClient;
using testing::RecordedRequest;

constexpr char kHost[] = "channel.test";
constexpr char kClientId[] = "53999199";
constexpr char kPsessionId[] = "8368046764001d636f6e6e";
constexpr char kGfaceSigReply[] =
    R"({"retcode":0,"result":{"reply":0,"gface_key":"E3MR8qZFt9xvRYRp","gface_sig":"70448d5ab241"}})";
constexpr char kSessionSigReply[] =
    R"({"retcode":0,"result":{"type":0,"value":"f3f18cc5e8e5","flags":{"text":1,"pic":1}}})";

// The font element after its name, the message id and the session fields, for size 12,
// style bold / not italic / underlined and colour FF00AA.
std::string tail(const std::string& message_id, bool session_body) {
  // For id 12340000 and a session body, the piece decodes to size 12, style [1,0,1], colour
  // FF00AA, the closing brackets of content, msg_id 12340000, service_type 0, clientid and
  // psessionid. The same two ids are then repeated as plain form fields after the closing brace.
  return std::string("12") + "%5C%22%2C%5C%22style%5C%22%3A%5B" + "1" + "%2C" + "0" + "%2C" + "1" +
         "%5D%2C%5C%22color%5C%22%3A%5C%22" + "FF00AA" + "%5C%22%7D%5D%5D%22%2C%22msg_id%22%3A" +
         message_id +
         (session_body ? "%2C%22service_type%22%3A0%2C%22clientid%22%3A%22"
                       : "%2C%22clientid%22%3A%22") +
         kClientId + "%22%2C%22psessionid%22%3A%22" + kPsessionId + "%22%7D&clientid=" + kClientId +
         "&psessionid=" + kPsessionId;
}

// kFontS and kFontY open the same font element and differ only in the font name. kFontS follows
// the text of friend and group messages, kFontY the text of session messages, and tail supplies
// everything from the size value on.
const std::string kFontS =
    "%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE%8B%E4%BD%93%5C%22%2C%5C%22size"
    "%5C%22%3A%5C%22";
const std::string kFontY =
    "%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%BE%AE%E8%BD%AF%E9%9B%85%E9%BB%91%5C"
    "%22%2C%5C%22size%5C%22%3A%5C%22";
// kFontP follows a picture name: it closes the picture item, adds a line-break text item, then
// opens the same font element as kFontS.
const std::string kFontP =
    "%5C%22%5D%2C%5C%22%5C%5Cn%5C%22%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE%8B"
    "%E4%BD%93%5C%22%2C%5C%22size%5C%22%3A%5C%22";

std::string message_id_of(const std::string& body) {
  // The trailing %2C makes the capture take the whole number and nothing after it.
  static const std::regex pattern("msg_id%22%3A([0-9]+)%2C");
  std::smatch match;
  // A body without a msg_id gives an empty string, which the callers assert against before
  // building a tail.
  if (!std::regex_search(body, match, pattern)) return {};
  return match[1];
}

class SenderTest : public ::testing::Test {
 protected:
  SenderTest() {
    servers_.point_all_at(kHost);
    session_.update([](SessionValues& values) {
      values.clientid = kClientId;
      values.psessionid = kPsessionId;
    });
    // Size "12", bold and underline on, italic left at its default off: the bodies carry style
    // [1,0,1], so the style array runs bold, italic, underline.
    RobotSettings robot;
    robot.auto_reply = true;
    robot.robot_name = "Bot";
    robot.font_size = "12";
    robot.bold = true;
    robot.underline = true;
    robot.colour = "FF00AA";
    settings_.robot.publish(robot);
    // [picN] codes index this list from 1: [pic1] stands for the JPG name and [pic2] for the GIF
    // name.
    pictures_.rebuild(
        {"1CF34E3B3DC7616A51E3CEF5B646616B.JPG", "55706AB280FFE5DF5B7ED81371643BDD.GIF"});
    // The key, sig and value in these replies reappear in group picture and session bodies, which
    // is how the tests see that the reply was used.
    web_.answer("/channel/get_gface_sig2", kGfaceSigReply);
    web_.answer("/channel/get_c2cmsg_sig2", kSessionSigReply);
  }

  std::string url(const std::string& path) { return std::string("http://") + kHost + path; }

  FakeWebClient web_;
  ServerSettings servers_;
  SessionState session_;
  SettingsHub settings_;
  PictureTable pictures_;
  MessageIdSequence ids_;
  // Declared last, so every member it is given is already constructed when it is.
  Sender sender_{Services{web_, servers_, session_}, settings_, pictures_, ids_};
};

struct BodyCase {
  const char* name;
  int kind;
  std::string text;
  std::string signature_path;  // the request made before the send, if any
  std::string send_path;
  std::string head;  // the body up to and including its font piece
  // Picks the tail variant that carries service_type, used by session bodies.
  bool session_tail = false;
};

TEST_F(SenderTest, BuildsTheExactBodyOfEveryKindOfMessage) {
  // Only a message that is exactly a lower-case code within the table becomes a picture, and only
  // for friends and groups. Text around the code, capitals, a number beyond the two names, or a
  // session send all leave the code as plain text.
  const std::vector<BodyCase> cases = {
      {"friend text", kSendFriend, "hi", "", "/channel/send_buddy_msg2",
       "r=%7B%22to%22%3A" + std::string("10001") + "%2C%22face%22%3A561%2C%22content%22%3A%22%5B" +
           "%5C%22hi%5C%22" + kFontS},
      {"friend picture", kSendFriend, "[pic2]", "", "/channel/send_buddy_msg2",
       "r=%7B%22to%22%3A" + std::string("10001") +
           "%2C%22face%22%3A561%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22" +
           "55706AB280FFE5DF5B7ED81371643BDD.GIF" + kFontP},
      {"friend code with text around", kSendFriend, "x[pic2]", "", "/channel/send_buddy_msg2",
       "r=%7B%22to%22%3A" + std::string("10001") + "%2C%22face%22%3A561%2C%22content%22%3A%22%5B" +
           "%5C%22x%5Bpic2%5D%5C%22" + kFontS},
      {"friend code in capitals", kSendFriend, "[PIC1]", "", "/channel/send_buddy_msg2",
       "r=%7B%22to%22%3A" + std::string("10001") + "%2C%22face%22%3A561%2C%22content%22%3A%22%5B" +
           "%5C%22%5BPIC1%5D%5C%22" + kFontS},
      {"friend code beyond the table", kSendFriend, "[pic3]", "", "/channel/send_buddy_msg2",
       "r=%7B%22to%22%3A" + std::string("10001") + "%2C%22face%22%3A561%2C%22content%22%3A%22%5B" +
           "%5C%22%5Bpic3%5D%5C%22" + kFontS},
      {"group text", kSendGroup, "hi", "", "/channel/send_qun_msg2",
       "r=%7B%22group_uin%22%3A" + std::string("10001") + "%2C%22content%22%3A%22%5B" +
           "%5C%22hi%5C%22" + kFontS},
      {"group picture", kSendGroup, "[pic1]", "/channel/get_gface_sig2", "/channel/send_qun_msg2",
       "r=%7B%22group_uin%22%3A" + std::string("10001") + "%2C%22group_code%22%3A" + "30003" +
           "%2C%22key%22%3A%22" + "E3MR8qZFt9xvRYRp" + "%22%2C%22sig%22%3A%22" + "70448d5ab241" +
           "%22%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22group%5C%22%2C%5C%22" +
           "1CF34E3B3DC7616A51E3CEF5B646616B.JPG" + kFontP},
      {"session text", kSendSession, "hi", "/channel/get_c2cmsg_sig2", "/channel/send_sess_msg2",
       "r=%7B%22to%22%3A" + std::string("10001") + "%2C%22group_sig%22%3A%22" + "f3f18cc5e8e5" +
           "%22%2C%22face%22%3A561%2C%22content%22%3A%22%5B" + "%5C%22hi%5C%22" + kFontY,
       true},
      {"session code goes as text", kSendSession, "[pic1]", "/channel/get_c2cmsg_sig2",
       "/channel/send_sess_msg2",
       "r=%7B%22to%22%3A" + std::string("10001") + "%2C%22group_sig%22%3A%22" + "f3f18cc5e8e5" +
           "%22%2C%22face%22%3A561%2C%22content%22%3A%22%5B" + "%5C%22%5Bpic1%5D%5C%22" + kFontY,
       true},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests pile up across cases, so only those recorded after this count belong to the current
    // case.
    const std::size_t before = web_.requests().size();
    // The third argument is the id the session signature request carries; the fourth is the group
    // code written into group picture bodies.
    sender_.send_message("10001", c.text, c.kind, "20002", "30003");
    const std::vector<RecordedRequest> all = web_.requests();
    std::vector<RecordedRequest> made(all.begin() + before, all.end());

    // A needed signature request always comes first, so the send is the last request either way.
    ASSERT_EQ(made.size(), c.signature_path.empty() ? 1u : 2u);
    if (!c.signature_path.empty()) {
      // rfind at position 0 checks that the URL starts with the signature path followed by a
      // query.
      EXPECT_EQ(made[0].url.rfind(url(c.signature_path) + "?", 0), 0u) << made[0].url;
      // Signature requests are recorded without a method, unlike the POST that sends.
      EXPECT_TRUE(made[0].method.empty());
    }
    const RecordedRequest& send = made.back();
    EXPECT_EQ(send.url, url(c.send_path));
    EXPECT_EQ(send.method, "POST");
    const std::string id = message_id_of(send.body);
    ASSERT_FALSE(id.empty()) << send.body;
    EXPECT_EQ(send.body, c.head + tail(id, c.session_tail));
    // Friend and session bodies carry face 561; group bodies never do.
    EXPECT_EQ(send.body.find("face%22%3A561") != std::string::npos, c.kind != kSendGroup);
  }
}

// The body is a form whose r field holds JSON, and that JSON's content field is itself a JSON
// string, so decoding takes a URL decode and two parses.
TEST_F(SenderTest, BodiesDecodeToTheJsonTheServerReads) {
  const std::string utf8_song_ti = "\xE5\xAE\x8B\xE4\xBD\x93";
  const std::string utf8_ya_hei = "\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91";
  struct Case {
    int kind;
    std::string text;
    nlohmann::json first_item;
    std::string font_name;
  };
  // A quote and a backslash must come through escaping unchanged, and [enter] must become a
  // newline inside the text item.
  const std::vector<Case> cases = {
      {kSendFriend, "a\"b\\c", "a\"b\\c", utf8_song_ti},
      {kSendFriend, "[pic1]", {"cface", "1CF34E3B3DC7616A51E3CEF5B646616B.JPG"}, utf8_song_ti},
      {kSendGroup,
       "[pic2]",
       {"cface", "group", "55706AB280FFE5DF5B7ED81371643BDD.GIF"},
       utf8_song_ti},
      {kSendGroup, "one[enter]two", "one\ntwo", utf8_song_ti},
      {kSendSession, "hi", "hi", utf8_ya_hei},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sender_.send_message("10001", c.text, c.kind, "20002", "30003");
    const std::string body = web_.requests().back().body;
    // The r value ends where the first &clientid= begins; substr from 2 drops the leading "r=".
    const std::size_t form_end = body.find("&clientid=");
    ASSERT_NE(form_end, std::string::npos);
    ASSERT_EQ(body.rfind("r=", 0), 0u);
    const auto r = nlohmann::json::parse(url_decode(body.substr(2, form_end - 2)));
    const auto content = nlohmann::json::parse(r.at("content").get<std::string>());
    ASSERT_GE(content.size(), 2u);
    EXPECT_EQ(content.front(), c.first_item);
    const auto& font = content.back();
    EXPECT_EQ(font.at(0), "font");
    EXPECT_EQ(font.at(1).at("name"), c.font_name);
    EXPECT_EQ(font.at(1).at("size"), "12");
    EXPECT_EQ(font.at(1).at("style"), nlohmann::json({1, 0, 1}));
    EXPECT_EQ(font.at(1).at("color"), "FF00AA");
    EXPECT_EQ(r.at("clientid"), kClientId);
    EXPECT_EQ(r.at("psessionid"), kPsessionId);
    EXPECT_TRUE(r.at("msg_id").is_number());
    if (c.kind == kSendSession) {
      EXPECT_EQ(r.at("service_type"), 0);
    }
  }
}

// Order of requests: session signature, session send, group signature, group send, hence indices 0
// and 2.
TEST_F(SenderTest, SignatureRequestsCarryTheSessionAndTheRecipient) {
  sender_.send_message("10001", "hi", kSendSession, "20002", "");
  sender_.send_message("10001", "[pic1]", kSendGroup, "", "30003");
  const auto made = web_.requests();
  ASSERT_EQ(made.size(), 4u);
  // The t parameter changes per request, so any digits are accepted.
  const std::regex session_sig(
      std::string("http://channel\\.test/channel/get_c2cmsg_sig2\\?id=20002"
                  "&to_uin=10001&service_type=0&clientid=") +
      kClientId + "&psessionid=" + kPsessionId + "&t=[0-9]+");
  const std::regex gface_sig(
      std::string("http://channel\\.test/channel/get_gface_sig2\\?clientid=") + kClientId +
      "&psessionid=" + kPsessionId + "&t=[0-9]+");
  EXPECT_TRUE(std::regex_match(made[0].url, session_sig)) << made[0].url;
  EXPECT_TRUE(std::regex_match(made[2].url, gface_sig)) << made[2].url;
}

TEST_F(SenderTest, MissingSignaturesGoOutAsEmptyStrings) {
  // With no answers stored, the signature requests get nothing back. Both sends still go out, four
  // requests in all, with group_sig, key and sig present but empty.
  web_.forget_answers();
  sender_.send_message("10001", "hi", kSendSession, "20002", "");
  sender_.send_message("10001", "[pic1]", kSendGroup, "", "30003");
  const auto made = web_.requests();
  ASSERT_EQ(made.size(), 4u);
  EXPECT_NE(made[1].body.find("%2C%22group_sig%22%3A%22%22%2C"), std::string::npos);
  EXPECT_NE(made[3].body.find("%2C%22key%22%3A%22%22%2C%22sig%22%3A%22%22%2C"), std::string::npos);
}

// The three kinds share one sequence. If the first id were 12340000, the next three would be
// 12340001, 12340002 and 12340003, whatever the kind.
TEST_F(SenderTest, MessageIdsRunOnFromTheFirstEndingInFourZeros) {
  sender_.send_message("1", "a", kSendFriend, "", "");
  sender_.send_message("2", "b", kSendGroup, "", "3");
  sender_.send_message("4", "c", kSendSession, "5", "");
  sender_.send_message("1", "[pic1]", kSendFriend, "", "");
  std::vector<std::string> ids;
  // Signature requests carry no message id, so only POST bodies are read.
  for (const auto& request : web_.requests()) {
    if (request.method == "POST") ids.push_back(message_id_of(request.body));
  }
  ASSERT_EQ(ids.size(), 4u);
  ASSERT_EQ(ids[0].size(), 8u);
  EXPECT_EQ(ids[0].substr(4), "0000");
  for (std::size_t i = 1; i < ids.size(); ++i) {
    EXPECT_EQ(std::stoull(ids[i]), std::stoull(ids[0]) + i);
  }
}

// Every later send must pick up the settings, ids and picture table as they stand then. After the
// table is emptied, [pic1] goes as text. The new size 20, style [0,1,1] (bold off, italic on,
// underline kept) and the new client and session ids must appear.
TEST_F(SenderTest, ReadsSettingsSessionAndPicturesAfreshAtEverySend) {
  sender_.send_message("1", "[pic1]", kSendFriend, "", "");

  RobotSettings robot = *settings_.robot.get();
  robot.font_size = "20";
  robot.bold = false;
  robot.italic = true;
  settings_.robot.publish(robot);
  session_.update([](SessionValues& values) {
    values.clientid = "777";
    values.psessionid = "PS2";
  });
  pictures_.rebuild({});
  sender_.send_message("1", "[pic1]", kSendFriend, "", "");

  const auto made = web_.requests();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0].body.find("cface"), std::string::npos);
  const std::string& second = made[1].body;
  EXPECT_EQ(second.find("cface"), std::string::npos);
  EXPECT_NE(second.find("size%5C%22%3A%5C%2220%5C%22%2C%5C%22style%5C%22%3A%5B0%2C1%2C1%5D"),
            std::string::npos)
      << second;
  EXPECT_NE(second.find("%22%7D&clientid=777&psessionid=PS2"), std::string::npos) << second;
}

// Publishes a copy of the current settings with only random_colour turned on.
TEST_F(SenderTest, RandomColourDrawsSixHexDigitsPerSend) {
  RobotSettings robot = *settings_.robot.get();
  robot.random_colour = true;
  settings_.robot.publish(robot);
  sender_.send_message("1", "hi", kSendFriend, "", "");
  // The drawn colour must be six upper-case hex digits, and it must differ from the configured
  // FF00AA.
  const std::regex colour("color%5C%22%3A%5C%22([0-9A-F]{6})%5C%22%7D");
  std::smatch match;
  const std::string body = web_.requests().back().body;
  ASSERT_TRUE(std::regex_search(body, match, colour)) << body;
  EXPECT_NE(match[1], "FF00AA");
}

TEST_F(SenderTest, OtherKindsSendNothing) {
  // Only the three send kinds send; 0, 4 and the two fill-row kinds return Failed before any
  // request is made.
  for (int kind : {0, 4, int{kFillFriendRow}, int{kFillGroupRow}}) {
    EXPECT_EQ(sender_.send_message("1", "hi", kind, "", ""), SendOutcome::Failed);
  }
  EXPECT_TRUE(web_.requests().empty());
}

// What a send's reply says of the message: gone, to be sent again once the session is back,
// or refused for good.
TEST_F(SenderTest, TheReplyTellsWhetherTheMessageCanGoAgain) {
  // A well-formed body with status 502 still counts as a lost session, so the status is judged
  // apart from the retcode.
  WebResult server_error = testing::reply(R"({"retcode":0})");
  server_error.status = 502;
  struct Case {
    const char* name;
    WebResult result;
    SendOutcome outcome;
  };
  // A retcode of 0, or a reply with no retcode at all, means Sent. 103, 121, no reply or an error
  // status mean SessionLost. Any other retcode means Failed.
  const std::vector<Case> cases = {
      {"taken", testing::reply(R"({"retcode":0,"result":"ok"})"), SendOutcome::Sent},
      {"a reply without a retcode", testing::reply("<html>ok</html>"), SendOutcome::Sent},
      {"session lost (103)", testing::reply(R"({"retcode":103,"errmsg":""})"),
       SendOutcome::SessionLost},
      {"signed out (121)", testing::reply(R"({"retcode":121,"t":"0"})"),
       SendOutcome::SessionLost},
      {"the retcode as the only member", testing::reply(R"({"retcode":103})"),
       SendOutcome::SessionLost},
      {"no answer", testing::no_reply(), SendOutcome::SessionLost},
      {"an error status", server_error, SendOutcome::SessionLost},
      {"refused otherwise", testing::reply(R"({"retcode":1202})"), SendOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int kind : {int{kSendFriend}, int{kSendGroup}, int{kSendSession}}) {
      // One answer registered under "/channel/send_" serves the send path of all three kinds. It
      // is stored again before each send.
      web_.answer("/channel/send_", c.result);
      EXPECT_EQ(sender_.send_message("2741929222", "hi", kind, "3649449894", "1603829490"),
                c.outcome)
          << kind;
    }
  }
}

}  // namespace
}  // namespace novrel
