// Scripted sessions against a running qqsim: what a robot would see on the wire.
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "sim/testing/qqsim_fixture.h"

namespace {

using nlohmann::json;
using qqsim_test::QqsimProcess;
using namespace std::chrono_literals;

// Returns the raw binary digest, 16 bytes for MD5, not hex text. EVP_Digest writes the digest
// length into n, and the string is built from exactly that many bytes, so embedded zero bytes are
// kept.
std::string md5(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Turns each byte into two uppercase hex digits, high nibble first, so the output is twice as long
// as the input. For example, byte 0xA3 becomes "A3" and byte 0x0C becomes "0C".
std::string hex_upper(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// The login page's digest for an ASCII password.
std::string digest(const std::string& password, std::string code) {
  // The code is uppercased before it enters the hash. A code typed in small letters therefore
  // gives the same digest as the uppercase one, which SignInWithPictureCodeTypedInSmallLetters
  // relies on while it still sends the small letters as verifycode.
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // MD5 is applied three times to the password bytes, each time to the previous raw 16-byte
  // digest. Only that result is hex-uppercased (32 characters) and followed by the uppercased
  // code. The whole string is hashed once more and hex-uppercased, so the result is always a
  // 32-character uppercase hex string.
  return hex_upper(md5(hex_upper(md5(md5(md5(password)))) + code));
}

// Percent-encodes every byte outside the unreserved set as %XX with uppercase hex. A multibyte
// UTF-8 character becomes one %XX per byte, and a space becomes "%20", never "+". For example, "a
// b" becomes "a%20b" and '{' becomes "%7B".
std::string url_encode(const std::string& text) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // isalnum gets the unsigned byte value, so bytes above 0x7F never reach it as negative
    // numbers. In the default C locale only ASCII letters and digits pass, so every UTF-8 byte is
    // escaped.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out.push_back(d[c >> 4]);
      out.push_back(d[c & 15]);
    }
  }
  return out;
}

// Returns the text between the first "','" and the next single quote. For a check reply such as
// ptui_checkVC('0','!ABC', '\x00...'), the start is just past "','" and the value is "!ABC".
std::string check_value(const std::string& reply) {
  auto start = reply.find("','") + 3;
  return reply.substr(start, reply.find('\'', start) - start);
}

// A loopback connection driven by hand, for requests an HTTP library will not write (a POST
// without a length) and for clients that walk away from a held poll.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{20, 0};  // a server that never answers fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // Closing in the destructor and deleting copies gives the socket a single owner, so the
  // descriptor is closed exactly once.
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // MSG_NOSIGNAL makes a send to a peer that has already closed fail with an error instead of
  // raising SIGPIPE, which would end the whole test binary. A partial send is not retried; it
  // shows up as a failed expectation.
  void write(const std::string& bytes) {
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Status line, headers and a Content-Length body, or what came before the connection ended.
  std::string read_reply() {
    // Bytes are collected until the header terminator has arrived and then until the
    // Content-Length body is complete.
    std::string reply;
    char buffer[4096];
    while (true) {
      // The header block is only measured once "\r\n\r\n" is present. Before that, the loop keeps
      // receiving.
      auto end = reply.find("\r\n\r\n");
      if (end != std::string::npos) {
        // The header name is matched with this exact spelling and case. Without it the body length
        // is 0, so the reply ends at the blank line. For example, a terminator at offset 100 and
        // "Content-Length: 30" give a complete reply at 134 bytes.
        auto length = reply.find("Content-Length: ");
        std::size_t body = length == std::string::npos ? 0 : std::stoul(reply.substr(length + 16));
        if (reply.size() >= end + 4 + body) return reply;
      }
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means the peer closed and -1 covers errors, including the 20-second SO_RCVTIMEO
      // limit. Both return what has arrived so far, which may be empty, so the caller's assertions
      // fail instead of hanging.
      if (n <= 0) return reply;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Setting fd_ to -1 makes close() idempotent. An explicit close followed by the destructor never
  // closes the same descriptor number twice.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // The socket descriptor, or -1 once closed or if socket() failed; in both cases close() skips
  // it.
  int fd_;
};

// Tokens the client side carries from request to request. clientid is fixed, ptwebqq comes from a
// login cookie, and vfwebqq and psessionid come from the channel login reply.
struct Session {
  std::string clientid = "5512345";
  std::string ptwebqq, vfwebqq, psessionid;
};

// Each test gets its own qqsim child process, started through QqsimProcess with the given
// arguments. The default 300 ms poll hold lets a poll without events end quickly with retcode 102.
class QqsimSession : public ::testing::Test {
 protected:
  // The arguments default to a short poll hold. Subclasses such as QqsimLongHold pass their own
  // list through this constructor.
  explicit QqsimSession(std::vector<std::string> args = {"--poll-hold-ms", "300"})
      : sim_(QQSIM_PATH, std::move(args)) {}

  // Runs the sign-in page's steps in order: /check for the code, optionally /getimage plus the
  // simulator's verify_code for a picture code, then /login with the digest. It records the last
  // ptwebqq cookie and returns the login body for the caller to inspect.
  std::string login(const std::string& password, bool picture, bool lower_case_code = false) {
    auto check = sim_.raw_get("/check?uin=" + qq_ + "&appid=1003903&r=0.1234567890123456");
    EXPECT_TRUE(check);
    std::string code = check_value(check->body);
    if (picture) {
      auto image = sim_.raw_get("/getimage?aid=1003903&r=0.55&uin=" + qq_ + "&vc_type=" + code);
      // These eight bytes are the PNG file signature, so the image endpoint must serve a PNG.
      EXPECT_EQ(image->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
      code = sim_.verify_code();
      // Only the verifycode parameter changes here, because digest uppercases its copy of the
      // code. This checks that the server compares the code without regard to case.
      if (lower_case_code)
        for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    auto reply = sim_.raw_get("/login?u=" + qq_ + "&p=" + digest(password, code) +
                              "&verifycode=" + url_encode(code) +
                              "&webqq_type=10&remember_uin=1&login2qq=1&aid=1003903&h=1");
    EXPECT_TRUE(reply);
    // Every matching Set-Cookie header overwrites the stored value, so the last ptwebqq cookie
    // wins. The value runs from after "ptwebqq=" (8 characters) to the first ';'. With no ';',
    // npos minus 8 still exceeds the length, so the rest of the header is taken.
    for (const auto& [name, value] : reply->headers)
      if (name == "Set-Cookie" && value.rfind("ptwebqq=", 0) == 0)
        session_.ptwebqq = value.substr(8, value.find(';') - 8);
    return reply->body;
  }

  // Posts the channel login with the current ptwebqq and a null psessionid. New vfwebqq and
  // psessionid are stored only when "result" is an object. A refused login, such as retcode 103,
  // therefore leaves the previous tokens in place.
  json channel_login(const std::string& status = "online") {
    json r = {{"status", status},
              {"ptwebqq", session_.ptwebqq},
              {"passwd_sig", ""},
              {"clientid", session_.clientid},
              {"psessionid", nullptr}};
    auto reply = sim_.raw_post("/channel/login2", "r=" + url_encode(r.dump()) + "&clientid=" +
                                                      session_.clientid + "&psessionid=null");
    json body = json::parse(reply->body);
    if (const auto result = body.find("result"); result != body.end() && result->is_object()) {
      // value() falls back to "" when a field is missing, so a result object without that field
      // clears the stored token.
      session_.vfwebqq = result->value("vfwebqq", "");
      session_.psessionid = result->value("psessionid", "");
    }
    return body;
  }

  // Full sign-in: a password login followed by a channel login. A failed ASSERT inside this void
  // helper only returns from the helper; the calling test body continues.
  void sign_in() {
    // A reply containing "ptuiCB('0'" is a successful login, as
    // SignInWithoutPictureSetsPtwebqqLastAndOpensTheChannel spells out in full.
    ASSERT_NE(login(password_, false).find("ptuiCB('0'"), std::string::npos);
    ASSERT_EQ(channel_login()["retcode"], 0);
  }

  // The poll path is built from the tokens at call time. It must come after a channel login, and
  // after a new channel login it carries the new psessionid.
  std::string poll_query() {
    return "/channel/poll2?key=0&clientid=" + session_.clientid +
           "&psessionid=" + session_.psessionid + "&t=1";
  }

  // The clientid and psessionid fields that follow the r parameter in protocol forms and in some
  // GET queries.
  std::string tail() {
    return "&clientid=" + session_.clientid + "&psessionid=" + session_.psessionid;
  }

  // Form-encodes r as URL-encoded JSON and then appends tail(). The tests also put clientid and
  // psessionid inside r itself, so both copies must match the session.
  httplib::Result send(const std::string& path, const json& r) {
    return sim_.raw_post(path, "r=" + url_encode(r.dump()) + tail());
  }

  // The font element that every message content ends with. ProtocolViolationsAreRecordedNotServed
  // shows that content without it is refused as a violation.
  json font() {
    return json::array(
        {"font", {{"name", "宋体"}, {"size", "10"}, {"style", {0, 0, 0}}, {"color", "000000"}}});
  }

  QqsimProcess sim_;
  // The credentials the tests sign in with. DemoAccountMatchesTheWorld checks that they equal the
  // running simulator's account.
  std::string qq_ = qqsim_test::DemoAccount::kQq;
  std::string password_ = qqsim_test::DemoAccount::kPassword;
  Session session_;
};

TEST_F(QqsimSession, DemoAccountMatchesTheWorld) {
  EXPECT_EQ(sim_.account()["qq"], qq_);
  EXPECT_EQ(sim_.account()["password"], password_);
}

// The reply starts with the 14 characters "ptui_checkVC('", so index 14 holds the picture-code
// flag, with '0' meaning none is needed. Without a picture code the value is four characters
// starting with '!'. The last argument is the uin as eight \xNN escapes, high bytes first and
// zero-padded.
TEST_F(QqsimSession, CheckReplyHasTheFlagAtCharacter15AndTheUinEscaped) {
  auto reply = sim_.raw_get("/check?uin=" + qq_ + "&appid=1003903&r=0.1");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body.substr(0, 14), "ptui_checkVC('");
  EXPECT_EQ(reply->body[14], '0');
  std::string value = check_value(reply->body);
  EXPECT_EQ(value.size(), 4u);
  EXPECT_EQ(value[0], '!');
  // 2735534596 = 0xA30CF204
  EXPECT_NE(reply->body.find("', '\\x00\\x00\\x00\\x00\\xa3\\x0c\\xf2\\x04');"), std::string::npos);
}

// The first login proves success. The second login's headers show that the ptwebqq cookie comes
// last among the Set-Cookie headers. The channel is then opened as "hidden" with that cookie, and
// the server state must reflect the status and clientid.
TEST_F(QqsimSession, SignInWithoutPictureSetsPtwebqqLastAndOpensTheChannel) {
  std::string reply = login(password_, false);
  // Success means the first two arguments are '0' and the third is an http URL.
  EXPECT_EQ(reply.rfind("ptuiCB('0','0','http://", 0), 0u) << reply;
  EXPECT_NE(reply.find("'登录成功！'"), std::string::npos);
  auto check = sim_.raw_get("/check?uin=" + qq_ + "&appid=1003903&r=0.1");
  std::string code = check_value(check->body);
  auto second = sim_.raw_get("/login?u=" + qq_ + "&p=" + digest(password_, code) +
                             "&verifycode=" + url_encode(code) + "&aid=1003903");
  std::string last_cookie;
  for (const auto& [name, value] : second->headers)
    if (name == "Set-Cookie") last_cookie = value;
  EXPECT_EQ(last_cookie.rfind("ptwebqq=", 0), 0u) << last_cookie;
  session_.ptwebqq = last_cookie.substr(8, last_cookie.find(';') - 8);

  // Uses the ptwebqq taken from the second login, so the channel must accept the most recently
  // issued cookie.
  json login2 = channel_login("hidden");
  EXPECT_EQ(login2["retcode"], 0);
  EXPECT_FALSE(session_.vfwebqq.empty());
  EXPECT_FALSE(session_.psessionid.empty());
  json state = sim_.state();
  EXPECT_TRUE(state["signed_in"].get<bool>());
  EXPECT_EQ(state["status"], "hidden");
  EXPECT_EQ(state["clientid"], session_.clientid);
  EXPECT_TRUE(sim_.violations().empty()) << sim_.violations().dump();
}

// With the world option set, the check flag becomes '1' and the value is longer than four
// characters. The login then uses the picture's code typed in small letters.
TEST_F(QqsimSession, SignInWithPictureCodeTypedInSmallLetters) {
  sim_.post("/sim/world-option", {{"needs_picture_code", true}});
  auto check = sim_.raw_get("/check?uin=" + qq_ + "&appid=1003903&r=0.1");
  EXPECT_EQ(check->body[14], '1');
  EXPECT_GT(check_value(check->body).size(), 4u);
  std::string reply = login(password_, true, true);
  EXPECT_EQ(reply.rfind("ptuiCB('0'", 0), 0u) << reply;
}

// Each case is a login attempt that must fail with its own ptuiCB code and leave the account
// signed out.
TEST_F(QqsimSession, LoginFailuresAnswerTheirCodes) {
  struct Case {
    const char* name;
    std::function<std::string()> attempt;
    const char* expected;
  };
  std::vector<Case> cases = {
      {"wrong password", [&] { return login("not-the-password", false); }, "ptuiCB('3'"},
      {"wrong picture code",
       [&] {
         // The option is set inside the case because the loop's reset comes first and would
         // otherwise clear it.
         sim_.post("/sim/world-option", {{"needs_picture_code", true}});
         auto check = sim_.raw_get("/check?uin=" + qq_ + "&appid=1003903&r=0.1");
         sim_.raw_get("/getimage?aid=1003903&r=0.5&uin=" + qq_ +
                      "&vc_type=" + check_value(check->body));
         // Picks a code that always differs from the real one: "ABCE" if the real code is "ABCD",
         // otherwise "ABCD". These letters need no escaping, so verifycode is sent as is.
         std::string wrong = sim_.verify_code() == "ABCD" ? "ABCE" : "ABCD";
         return sim_
             .raw_get("/login?u=" + qq_ + "&p=" + digest(password_, wrong) +
                      "&verifycode=" + wrong + "&aid=1003903")
             ->body;
       },
       "ptuiCB('4'"},
      {"code from the server by fault",
       [&] {
         // A retcode fault makes the next /login answer 7 even though the password is right.
         sim_.fault({{"path", "/login"}, {"mode", "retcode"}, {"retcode", 7}});
         return login(password_, false);
       },
       "ptuiCB('7'"},
  };
  for (const auto& c : cases) {
    // Resetting before each attempt keeps a world option or fault from an earlier case out of the
    // next one.
    sim_.reset();
    std::string reply = c.attempt();
    EXPECT_EQ(reply.rfind(c.expected, 0), 0u) << c.name << ": " << reply;
    EXPECT_FALSE(sim_.state()["signed_in"].get<bool>()) << c.name;
  }
}

TEST_F(QqsimSession, PollDeliversEverythingQueuedNewestFirstWithEscapes) {
  sign_in();
  sim_.inject(json::array({
      {{"type", "message"}, {"from_qq", "10086003"}, {"text", "你好"}},
      {{"type", "group_message"},
       {"group", "249818602"},
       {"from_qq", "20086001"},
       {"content", json::array({"看", json::array({"face", 14})})}},
      {{"type", "shake_message"}, {"from_qq", "10086001"}},
  }));
  auto reply = sim_.raw_get(poll_query());
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("\\u4F60\\u597D"), std::string::npos) << reply->body;
  EXPECT_EQ(reply->body.find("你好"), std::string::npos);
  json body = json::parse(reply->body);
  ASSERT_EQ(body["retcode"], 0);
  ASSERT_EQ(body["result"].size(), 3u);
  EXPECT_EQ(body["result"][0]["poll_type"], "shake_message");
  EXPECT_EQ(body["result"][1]["poll_type"], "group_message");
  EXPECT_EQ(body["result"][2]["poll_type"], "message");
  json group = body["result"][1]["value"];
  // Only info_seq repeats the injected group number; the other fields carry the world's own
  // identifiers. FriendUinAnswersByTypeAndIdentifier maps 1583772009 back to 249818602 and
  // 3478170122 to 20086001.
  EXPECT_EQ(group["from_uin"], 1914297267u);
  EXPECT_EQ(group["group_code"], 1583772009u);
  EXPECT_EQ(group["info_seq"], 249818602u);
  EXPECT_EQ(group["send_uin"], 3478170122u);
  // The server puts a font element first in the content, so the injected ["text", face] content
  // arrives as [font, text, face], and the face sits at index 2.
  EXPECT_EQ(group["content"][0][0], "font");
  EXPECT_EQ(group["content"][2], json::array({"face", 14}));
  // A buddy message's content likewise has the font at index 0 and the text at index 1.
  EXPECT_EQ(body["result"][2]["value"]["from_uin"], 666761292u);
  EXPECT_EQ(body["result"][2]["value"]["content"][1], "你好");
}

// The two notices are matched as exact substrings. The server's field order and number formatting
// therefore have to match byte for byte, not just parse to equal JSON.
TEST_F(QqsimSession, NoticesTheRobotIgnoresTakeTheRealShapes) {
  sign_in();
  sim_.inject(json::array(
      {{{"type", "input_notify"}, {"from_qq", "10086003"}},
       {{"type", "buddies_status_change"}, {"from_qq", "10086003"}, {"status", "away"}}}));
  std::string reply = sim_.raw_get(poll_query())->body;
  EXPECT_NE(reply.find("{\"poll_type\":\"buddies_status_change\",\"value\":{\"uin\":666761292,"
                       "\"status\":\"away\",\"client_type\":21}}"),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find("\"msg_type\":121,\"reply_ip\":4294967295}"), std::string::npos) << reply;
}

TEST_F(QqsimSession, SystemGroupMessagesTakeTheRealShapes) {
  sign_in();
  struct Case {
    int msg_type;
    int op_type;
    const char* type;
    const char* member_key;
    const char* marker_key;
  };
  // Each kind of group system message names the member under its own key and carries a t_ marker
  // key beside it.
  for (const Case& c :
       std::vector<Case>{{33, 3, "group_join", "new_member", "t_new_member"},
                         {34, 2, "group_leave", "old_member", "t_old_member"},
                         {35, 0, "group_request_join", "request_uin", "t_request_uin"},
                         {44, 1, "group_admin_op", "uin", "t_uin"}}) {
    sim_.inject({{"type", "sys_g_msg"},
                 {"group", "126658727"},
                 {"msg_type", c.msg_type},
                 {"op_type", c.op_type},
                 {"member_qq", "20086002"}});
    // Events are injected and polled one at a time, so result[0] is always the event just
    // injected.
    json value = json::parse(sim_.raw_get(poll_query())->body)["result"][0]["value"];
    EXPECT_EQ(value["type"], c.type);
    EXPECT_EQ(value["msg_type"], c.msg_type);
    EXPECT_EQ(value["from_uin"], 997133412u) << c.type;
    EXPECT_EQ(value["t_gcode"], 126658727u) << c.type;
    EXPECT_EQ(value["gcode"], 3990821786u) << c.type;
    EXPECT_TRUE(value.contains(c.marker_key)) << c.type;
    // dump() of the numeric uin gives its decimal text. Looking it up as type 1 must lead back to
    // the injected member_qq.
    std::string uin = value[c.member_key].dump();
    auto account =
        sim_.raw_get("/api/get_friend_uin2?tuin=" + uin +
                     "&verifysession=&type=1&code=&vfwebqq=" + session_.vfwebqq + "&t=1");
    EXPECT_NE(account->body.find("\"account\":20086002,"), std::string::npos) << account->body;
  }
}

// The event is injected only after the server reports one waiting poll. That way the test covers
// waking a held poll, not a poll that finds an event already queued. The hold is only 300 ms, so a
// slow injection makes the poll return 102 and the find fail.
TEST_F(QqsimSession, WaitingPollWakesOnInjectedEvent) {
  sign_in();
  std::string reply;
  // reply is written by the thread and read only after join(), so the two never touch it at the
  // same time.
  std::thread poller([&] { reply = sim_.raw_get(poll_query())->body; });
  ASSERT_TRUE(sim_.wait_until([&] { return sim_.state()["waiting_polls"] == 1; }, 5s));
  sim_.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "hi"}});
  poller.join();
  EXPECT_NE(reply.find("\"poll_type\":\"message\""), std::string::npos) << reply;
}

class QqsimLongHold : public QqsimSession {
 protected:
  // A 60-second hold means a held poll ends only through an event, a dropped session, or the
  // client closing. A quiet time-out cannot hide a delivery to a closed client.
  QqsimLongHold() : QqsimSession({"--poll-hold-ms", "60000"}) {}
};

// The robot gives up on a poll held longer than its time-out and closes the connection; the
// events that arrive next belong to its next poll.
TEST_F(QqsimLongHold, EventsAreNeverHandedToAPollWhoseClientHasGone) {
  sign_in();
  // Two orders are covered: the server notices the closed client before the event arrives, or only
  // when the event comes. In both cases the event must stay queued for the next poll.
  for (bool wait_for_the_server_to_notice : {true, false}) {
    SCOPED_TRACE(wait_for_the_server_to_notice ? "noticed while held" : "noticed on the event");
    {
      // Leaving this scope runs the destructor, which closes the socket while the server is still
      // holding its poll.
      RawConnection walker(sim_.port());
      walker.write("GET " + poll_query() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      ASSERT_TRUE(sim_.wait_until([&] { return sim_.state()["waiting_polls"] == 1; }, 10s));
    }
    if (wait_for_the_server_to_notice) {
      ASSERT_TRUE(sim_.wait_until([&] { return sim_.state()["waiting_polls"] == 0; }, 10s));
    }
    sim_.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "还在吗"}});
    // Under the 60-second hold, this poll returns at once only because the event is still queued.
    // Afterwards, pending_events must be 0.
    auto reply = sim_.raw_get(poll_query());
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find("\"poll_type\":\"message\""), std::string::npos) << reply->body;
    EXPECT_EQ(sim_.state()["pending_events"], 0);
  }
}

TEST_F(QqsimSession, PollWithoutEventsTimesOutWith102) {
  sign_in();
  auto reply = sim_.raw_get(poll_query());
  // With nothing queued, the poll ends after the 300 ms hold with exactly this body.
  EXPECT_EQ(reply->body, "{\"retcode\":102,\"errmsg\":\"\"}");
}

TEST_F(QqsimSession, RawPollReplyIsServedVerbatim) {
  sign_in();
  // The control endpoint queues a literal body that the next poll returns unchanged.
  sim_.raw_post("/sim/poll-raw", "{\"retcode\":116,\"p\":\"abc\"}", "application/json");
  EXPECT_EQ(sim_.raw_get(poll_query())->body, "{\"retcode\":116,\"p\":\"abc\"}");
}

// After the kick is delivered, the next poll is refused with 121 and counted as one violation. A
// channel login alone, without a new password login, restores normal polling.
TEST_F(QqsimSession, KickEndsTheChannelSessionUntilTheNextChannelLogin) {
  sign_in();
  sim_.inject({{"type", "kick_message"}});
  EXPECT_NE(sim_.raw_get(poll_query())->body.find("kick_message"), std::string::npos);
  EXPECT_EQ(json::parse(sim_.raw_get(poll_query())->body)["retcode"], 121);
  EXPECT_EQ(sim_.violations().size(), 1u);
  channel_login();
  EXPECT_EQ(json::parse(sim_.raw_get(poll_query())->body)["retcode"], 102);
}

// The server ends the session by itself: what carried it is refused with the chosen retcode
// (a held poll too), which is no fault of the client's; the channel login opens a new one.
TEST_F(QqsimSession, DroppedSessionIsRefusedWithItsRetcodeUntilTheNextChannelLogin) {
  // The sign_in at the top of each round opens a fresh session, since the previous round ended
  // with only a channel login. Violations are checked after both rounds, so none of these refusals
  // may count as client faults.
  for (int retcode : {103, 121}) {
    SCOPED_TRACE(retcode);
    sign_in();
    std::string held;
    std::thread poller([&] { held = sim_.raw_get(poll_query())->body; });
    ASSERT_TRUE(sim_.wait_until([&] { return sim_.state()["waiting_polls"] == 1; }, 5s));
    // The drop must end the poll parked in the thread as well, which then answers with the chosen
    // retcode.
    EXPECT_TRUE(sim_.post("/sim/drop-session", {{"retcode", retcode}})["dropped"].get<bool>());
    poller.join();
    EXPECT_EQ(json::parse(held)["retcode"], retcode);
    EXPECT_EQ(json::parse(sim_.raw_get(poll_query())->body)["retcode"], retcode);
    // After a drop, a send is refused with 103 whichever retcode ended the session.
    auto send_reply = send("/channel/send_buddy_msg2",
                           {{"to", 803280493ull},
                            {"face", 561},
                            {"content", json::array({"hi", font()}).dump()},
                            {"msg_id", 10000001},
                            {"clientid", session_.clientid},
                            {"psessionid", session_.psessionid}});
    EXPECT_EQ(json::parse(send_reply->body)["retcode"], 103);
    EXPECT_FALSE(sim_.state()["signed_in"].get<bool>());
    // Kept before channel_login() overwrites it, so the ended session's token can be tried below.
    const std::string old_vfwebqq = session_.vfwebqq;
    EXPECT_EQ(channel_login()["retcode"], 0);  // the ptwebqq still counts
    EXPECT_EQ(json::parse(sim_.raw_get(poll_query())->body)["retcode"], 102);
    // A lookup that still carries the ended session's token is refused, no fault either.
    sim_.raw_get("/api/get_friend_uin2?tuin=803280493&verifysession=&type=1&code=&vfwebqq=" +
                 old_vfwebqq + "&t=1");
  }
  EXPECT_EQ(sim_.violations().size(), 0u) << sim_.violations().dump();
}

// With expire_login, the old ptwebqq no longer opens the channel (103), and this is not a
// violation. Only a full sign-in with password login and channel login brings polling back.
TEST_F(QqsimSession, ExpiredLoginRefusesTheChannelUntilANewLogin) {
  sign_in();
  sim_.post("/sim/drop-session", {{"retcode", 121}, {"expire_login", true}});
  EXPECT_EQ(channel_login()["retcode"], 103);
  EXPECT_EQ(sim_.violations().size(), 0u);
  sign_in();
  EXPECT_EQ(json::parse(sim_.raw_get(poll_query())->body)["retcode"], 102);
}

// Retcode 116 hands out the next ptwebqq in "p": afterwards only that one opens the channel.
TEST_F(QqsimSession, Retcode116HandsOutTheNextPtwebqq) {
  sign_in();
  // The fault makes the next poll answer 116, and the reply's "p" field becomes the server's
  // current ptwebqq.
  sim_.fault({{"path", "/channel/poll2"}, {"mode", "retcode"}, {"retcode", 116}});
  const json reply = json::parse(sim_.raw_get(poll_query())->body);
  ASSERT_EQ(reply["retcode"], 116);
  const std::string p = reply["p"];
  EXPECT_EQ(sim_.state()["ptwebqq"], p);
  sim_.post("/sim/drop-session", {{"retcode", 121}});
  // The drop ends the channel session so that a channel login can test which ptwebqq is still
  // accepted.
  EXPECT_EQ(channel_login()["retcode"], 103);  // the old one
  session_.ptwebqq = p;
  EXPECT_EQ(channel_login()["retcode"], 0);
}

// An event marked "twice" is delivered again with the next poll. The first poll returns both
// events newest first, so the marked one is at index 1. The second poll returns only that one, and
// the third returns nothing.
TEST_F(QqsimSession, EventDescribedTwiceComesAgainWithTheNextPoll) {
  sign_in();
  sim_.inject(json::array({{{"type", "message"}, {"from_qq", "10086001"}, {"text", "一"}, {"twice", true}},
                           {{"type", "message"}, {"from_qq", "10086001"}, {"text", "二"}}}));
  std::vector<std::vector<long long>> ids;
  for (int poll = 0; poll < 3; ++poll) {
    const json body = json::parse(sim_.raw_get(poll_query())->body);
    ids.emplace_back();
    // A 102 reply has no "result", so value() falls back to an empty array and that poll records
    // no ids.
    for (const json& element : body.value("result", json::array()))
      ids.back().push_back(element["value"]["msg_id"].get<long long>());
  }
  ASSERT_EQ(ids[0].size(), 2u);
  EXPECT_EQ(ids[1], std::vector<long long>{ids[0][1]});  // newest first: "一" is last
  EXPECT_TRUE(ids[2].empty());
}

// After a kill and restart, the simulator must come back on the same port with the same world,
// signed out and with its queue emptied. /sim/session signs in without the login pages.
TEST(QqsimProgram, KilledQqsimStartsAgainOnTheSamePortWithItsWorld) {
  QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "300"});
  const int port = sim.port();
  const json world = sim.get("/sim/world");
  sim.post("/sim/session", {{"clientid", "123456"}});
  sim.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "lost"}});
  sim.kill_and_restart();
  EXPECT_EQ(sim.port(), port);
  const json state = sim.state();
  EXPECT_FALSE(state["signed_in"].get<bool>());
  EXPECT_EQ(state["pending_events"], 0);
  EXPECT_EQ(sim.get("/sim/world"), world);
}

// Each send is recorded with its text decoded: a face becomes "[face 14]", a cface becomes "[pic
// NAME]", and the font leaves the text but is kept as its own field. Identifiers are recorded as
// strings even though they are sent as numbers.
TEST_F(QqsimSession, SendsAreRecordedAndDecoded) {
  sign_in();
  json buddy_content = json::array({"你好 ", json::array({"face", 14}), font()});
  ASSERT_EQ(send("/channel/send_buddy_msg2", {{"to", 666761292},
                                              {"face", 561},
                                              {"content", buddy_content.dump()},
                                              {"msg_id", 1001},
                                              {"clientid", session_.clientid},
                                              {"psessionid", session_.psessionid}})
                ->body,
            "{\"retcode\":0,\"result\":\"ok\"}");
  // The group picture send needs the key and sig from get_gface_sig2, so this fetch must come
  // before it.
  json sig = json::parse(sim_.raw_get("/channel/get_gface_sig2?clientid=" + session_.clientid +
                                      "&psessionid=" + session_.psessionid + "&t=1")
                             ->body)["result"];
  json pic_content = json::array(
      {json::array({"cface", "group", "1CF34E3B3DC7616A51E3CEF5B646616B.JPG"}), "\\n", font()});
  send("/channel/send_qun_msg2", {{"group_uin", 1914297267},
                                  {"group_code", 1583772009},
                                  {"key", sig["gface_key"]},
                                  {"sig", sig["gface_sig"]},
                                  {"content", pic_content.dump()},
                                  {"msg_id", 1002},
                                  {"clientid", session_.clientid},
                                  {"psessionid", session_.psessionid}});
  // The sig string found at result.value is sent as group_sig with the session message.
  std::string c2c =
      json::parse(sim_.raw_get("/channel/get_c2cmsg_sig2?id=997133412&to_uin=574849996"
                               "&service_type=0" +
                               tail() + "&t=1")
                      ->body)["result"]["value"];
  send("/channel/send_sess_msg2", {{"to", 574849996},
                                   {"group_sig", c2c},
                                   {"face", 561},
                                   {"content", json::array({"在", font()}).dump()},
                                   {"msg_id", 1003},
                                   {"service_type", 0},
                                   {"clientid", session_.clientid},
                                   {"psessionid", session_.psessionid}});
  json sent = sim_.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["path"], "/channel/send_buddy_msg2");
  EXPECT_EQ(sent[0]["to"], "666761292");
  EXPECT_EQ(sent[0]["text"], "你好 [face 14]");
  EXPECT_EQ(sent[0]["font"]["name"], "宋体");
  EXPECT_EQ(sent[0]["msg_id"], 1001);
  EXPECT_EQ(sent[1]["group_code"], "1583772009");
  EXPECT_EQ(sent[1]["text"], "[pic 1CF34E3B3DC7616A51E3CEF5B646616B.JPG]\\n");
  EXPECT_EQ(sent[2]["path"], "/channel/send_sess_msg2");
  EXPECT_EQ(sent[2]["text"], "在");
  EXPECT_TRUE(sim_.violations().empty()) << sim_.violations().dump(1);
}

// Each malformed request must be answered without retcode 0 and add exactly one violation whose
// text contains the given reason. None may reach the sent record.
TEST_F(QqsimSession, ProtocolViolationsAreRecordedNotServed) {
  sign_in();
  json good = {{"to", 666761292},
               {"face", 561},
               {"content", json::array({"x", font()}).dump()},
               {"msg_id", 1},
               {"clientid", session_.clientid},
               {"psessionid", session_.psessionid}};
  struct Case {
    const char* name;
    std::function<std::string()> request;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"r not JSON",
       [&] {
         // The r value is cut off before its closing brace, so it does not parse as JSON.
         return sim_.raw_post("/channel/send_buddy_msg2", "r=%7B%22to%22%3A1" + tail())->body;
       },
       "not valid JSON"},
      {"member missing",
       [&] {
         json r = good;
         r.erase("msg_id");
         return send("/channel/send_buddy_msg2", r)->body;
       },
       "misses \"msg_id\""},
      {"content without font",
       [&] {
         json r = good;
         r["content"] = json::array({"x"}).dump();
         return send("/channel/send_buddy_msg2", r)->body;
       },
       "font element"},
      {"stale psessionid",
       [&] {
         json r = good;
         r["psessionid"] = "0000";
         return send("/channel/send_buddy_msg2", r)->body;
       },
       "psessionid"},
      {"wrong vfwebqq",
       [&] {
         return sim_.raw_get("/api/get_single_long_nick2?tuin=" + qq_ + "&vfwebqq=x&t=1")->body;
       },
       "vfwebqq"},
  };
  for (const auto& c : cases) {
    // Violations pile up across cases because there is no reset in the loop, so each case is
    // measured against the count taken just before it.
    std::size_t before = sim_.violations().size();
    std::string reply = c.request();
    EXPECT_EQ(reply.find("\"retcode\":0"), std::string::npos) << c.name << ": " << reply;
    json violations = sim_.violations();
    ASSERT_EQ(violations.size(), before + 1) << c.name;
    EXPECT_NE(violations.back()["violation"].get<std::string>().find(c.reason), std::string::npos)
        << c.name << ": " << violations.back()["violation"];
  }
  EXPECT_TRUE(sim_.sent().empty());
}

// Each fault on /check with count 2 affects exactly the next two requests, and the third is served
// normally. A retcode fault on /check puts its retcode in the flag position. A 50 ms delay still
// gives a normal reply.
TEST_F(QqsimSession, FaultModesFailTheNextRequestsOnly) {
  struct Case {
    json fault;
    std::function<void(const httplib::Result&)> expect;
  };
  std::vector<Case> cases = {
      {{{"mode", "empty"}}, [](const httplib::Result& r) { EXPECT_EQ(r->body, ""); }},
      {{{"mode", "garbage"}},
       [](const httplib::Result& r) {
         EXPECT_EQ(r->body.find("ptui_checkVC"), std::string::npos);
       }},
      {{{"mode", "status500"}}, [](const httplib::Result& r) { EXPECT_EQ(r->status, 500); }},
      {{{"mode", "close"}}, [](const httplib::Result& r) { EXPECT_FALSE(r); }},
      {{{"mode", "retcode"}, {"retcode", 1}},
       [](const httplib::Result& r) { EXPECT_EQ(r->body.substr(0, 16), "ptui_checkVC('1'"); }},
      {{{"mode", "delay"}, {"delay_ms", 50}},
       [](const httplib::Result& r) { EXPECT_EQ(r->body.substr(0, 16), "ptui_checkVC('0'"); }},
  };
  // The loop takes a non-const reference because each case's fault gets its path and count added
  // before it is posted.
  for (auto& c : cases) {
    c.fault["path"] = "/check";
    c.fault["count"] = 2;
    sim_.fault(c.fault);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(c.fault.dump());
      c.expect(sim_.raw_get("/check?uin=" + qq_ + "&appid=1003903&r=0.1"));
    }
    auto normal = sim_.raw_get("/check?uin=" + qq_ + "&appid=1003903&r=0.1");
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->body.substr(0, 16), "ptui_checkVC('0'") << c.fault.dump();
  }
}

TEST_F(QqsimSession, BadControlRequestsGet400) {
  // Every bad control request must get 400 with a body starting "bad control request: ", and none
  // may queue an event. The bodies are: unparsable JSON, a message without text, a group message
  // for group 999, an unknown msg_type, an unknown fault mode, and an empty option object.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/sim/events", "{not json"},
           {"/sim/events", "{\"type\":\"message\",\"from_qq\":\"1\"}"},
           {"/sim/events",
            "{\"type\":\"group_message\",\"group\":\"999\",\"from_qq\":\"1\",\"text\":\"x\"}"},
           {"/sim/events",
            "{\"type\":\"sys_g_msg\",\"group\":\"249818602\",\"msg_type\":99,\"member_qq\":\"1\"}"},
           {"/sim/faults", "{\"path\":\"/check\",\"mode\":\"explode\"}"},
           {"/sim/world-option", "{}"}}) {
    auto reply = sim_.raw_post(path, body, "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400) << path << " " << body;
    EXPECT_EQ(reply->body.rfind("bad control request: ", 0), 0u) << reply->body;
  }
  EXPECT_EQ(sim_.state()["pending_events"], 0);
  // A request cpp-httplib itself cannot read still says what was wrong.
  RawConnection broken(sim_.port());
  // Content-Length "x" is not a number. An HTTP library would compute the length itself, so this
  // request is written by hand.
  broken.write("POST /sim/events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x\r\n\r\n");
  std::string reply = broken.read_reply();
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\nbad control request: "), std::string::npos) << reply;
}

TEST_F(QqsimSession, ResetNeedsNoBody) {
  sim_.inject({{"type", "shake_message"}, {"from_qq", "10086001"}});
  RawConnection curl_like(sim_.port());
  // No Content-Length and no body, as a command-line client's bare POST sends. The server must
  // answer without waiting for a body.
  curl_like.write("POST /sim/reset HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
  std::string reply = curl_like.read_reply();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_EQ(sim_.state()["pending_events"], 0);
}

TEST_F(QqsimSession, BodiesUpTo64MbAreTakenOnEveryPathLargerOnesAreRefusedAndRecorded) {
  sign_in();
  // Far beyond cpp-httplib's 8 KB default for URL-encoded forms, on a protocol path ...
  const std::string long_text(200000, 'a');
  json r = {{"to", 666761292},
            {"face", 561},
            {"content", json::array({long_text, font()}).dump()},
            {"msg_id", 1},
            {"clientid", session_.clientid},
            {"psessionid", session_.psessionid}};
  auto sent_reply = send("/channel/send_buddy_msg2", r);
  ASSERT_TRUE(sent_reply);
  EXPECT_EQ(sent_reply->status, 200);
  ASSERT_EQ(sim_.sent().size(), 1u);
  EXPECT_EQ(sim_.sent()[0]["text"], long_text);
  // ... and on the control API, whatever the content type says.
  const std::string raw = "{\"retcode\":0,\"result\":[" + std::string(3 << 20, ' ') + "]}";
  auto queued = sim_.raw_post("/sim/poll-raw", raw);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->status, 200) << queued->body;
  EXPECT_EQ(sim_.raw_get(poll_query())->body, raw);
  EXPECT_TRUE(sim_.violations().empty()) << sim_.violations().dump(1);

  // Every path shares one reader; one byte over the limit is refused and recorded.
  httplib::Client patient("127.0.0.1", sim_.port());
  patient.set_write_timeout(std::chrono::seconds(120));
  patient.set_read_timeout(std::chrono::seconds(120));
  // (64 << 20) + 1 is 67108865 bytes, exactly one byte over the 64 MB limit.
  const std::string too_large((std::size_t{64} << 20) + 1, 'x');
  auto refused = patient.Post("/channel/send_buddy_msg2", too_large,
                              "application/x-www-form-urlencoded");
  ASSERT_TRUE(refused) << httplib::to_string(refused.error());
  EXPECT_EQ(refused->status, 413);
  json violations = sim_.violations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0]["path"], "/channel/send_buddy_msg2");
  EXPECT_NE(violations[0]["violation"].get<std::string>().find("larger than 64 MB"),
            std::string::npos);
  // The refused body must not add to the sent record, which still holds only the first message.
  EXPECT_EQ(sim_.sent().size(), 1u);
}

// get_friend_uin2 answers a person's QQ number under both types and a group's number only to
// type 4; a group code asked as a person is a robot confusing the two.
TEST_F(QqsimSession, FriendUinAnswersByTypeAndIdentifier) {
  sign_in();
  struct Case {
    const char* tuin;
    const char* type;
    // A non-null account is compared with dump() of the reply's account. The account must
    // therefore be a JSON number, because a string would dump with quotes and not match.
    const char* account;  // nullptr: an error reply and a violation
  };
  for (const Case& c : std::vector<Case>{{"1583772009", "4", "249818602"},  // group code
                                         {"2570026216", "4", "406247342"},
                                         {"803280493", "4", "10086001"},  // friend
                                         {"803280493", "1", "10086001"},
                                         {"3478170122", "1", "20086001"},  // member only
                                         {"574849996", "4", "20086002"},
                                         {"1583772009", "1", nullptr}}) {
    SCOPED_TRACE(std::string(c.tuin) + " type " + c.type);
    std::size_t before = sim_.violations().size();
    auto reply = sim_.raw_get("/api/get_friend_uin2?tuin=" + std::string(c.tuin) +
                              "&verifysession=&type=" + c.type +
                              "&code=&vfwebqq=" + session_.vfwebqq + "&t=1");
    ASSERT_TRUE(reply);
    json body = json::parse(reply->body);
    // Success must add no violation. The refused group-code-as-person case must return a non-zero
    // retcode, no result, and exactly one new violation.
    if (c.account) {
      EXPECT_EQ(body["retcode"], 0);
      EXPECT_EQ(body["result"]["account"].dump(), c.account);
      EXPECT_EQ(sim_.violations().size(), before);
    } else {
      EXPECT_NE(body["retcode"], 0);
      EXPECT_FALSE(body.contains("result"));
      EXPECT_EQ(sim_.violations().size(), before + 1);
    }
  }
}

// Deletes a friend, quits a group, kicks a member, refuses a join request with a reason, and sets
// a signature containing quotes. The expected counts are what remain after these operations. The
// nick lookup must return the quotes escaped as \".
TEST_F(QqsimSession, ContactOperationsChangeTheWorld) {
  sign_in();
  std::string vf = session_.vfwebqq;
  sim_.raw_post("/api/delete_friend", "tuin=666761292&delType=2&vfwebqq=" + vf);
  sim_.raw_post("/api/quit_group2",
                "r=" + url_encode(json{{"gcode", 2570026216u}, {"vfwebqq", vf}}.dump()));
  // ul is the member's QQ number followed by a URL-encoded comma.
  sim_.raw_post("/air/?w=a&c=admin&a=member&g=249818602", "ul=20086001%2C&m=bdu");
  // op_type 3 is the answer that the state later shows as accept false with the given reason.
  sim_.raw_get("/channel/op_group_join_req?group_uin=997133412&req_uin=1553505889&msg=" +
               url_encode("不认识") + "&op_type=3" + tail() + "&t=1");
  sim_.raw_post("/api/set_long_nick2",
                "r=" + url_encode(json{{"nlk", "新签名\"引号\""}, {"vfwebqq", vf}}.dump()));
  json state = sim_.state();
  EXPECT_EQ(state["friends"].size(), 9u);
  EXPECT_EQ(state["groups"].size(), 2u);
  EXPECT_EQ(state["kicks"][0]["qq"], "20086001");
  EXPECT_TRUE(state["kicks"][0]["removed"].get<bool>());
  EXPECT_EQ(state["groups"][0]["members"].size(), 3u);
  EXPECT_FALSE(state["join_answers"][0]["accept"].get<bool>());
  EXPECT_EQ(state["join_answers"][0]["reason"], "不认识");
  EXPECT_EQ(state["signature"], "新签名\"引号\"");
  auto nick = sim_.raw_get("/api/get_single_long_nick2?tuin=" + qq_ + "&vfwebqq=" + vf + "&t=1");
  EXPECT_NE(nick->body.find("\"lnick\":\"新签名\\\"引号\\\"\""), std::string::npos) << nick->body;
  EXPECT_TRUE(sim_.violations().empty()) << sim_.violations().dump(1);
}

TEST_F(QqsimSession, UploadedPictureJoinsTheList) {
  sign_in();
  std::string boundary = "0123456789ABCDEF01234567";
  // The picture bytes contain NULs, so explicit lengths are used. A plain C string literal would
  // stop at the first NUL.
  std::string picture =
      std::string("\xff\xd8\xff\0\x01", 5) + "picture" + std::string(1, '\0') + "bytes";
  std::string body =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"custom_face\"; filename=\"pic\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n" +
      picture + "\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n"
      "EQQ.View.ChatBox.uploadCustomFaceCallback\r\n--" +
      boundary + "--\r\n";
  // The multipart body carries the picture part and an "f" field. Its boundary must match the one
  // named in the content type.
  sim_.raw_post("/cgi-bin/cface_upload", body, "multipart/form-data;boundary=" + boundary);
  auto list = sim_.raw_get("/cgi-bin/webqq_app/?cmd=1?t=1&vfwebqq=" + session_.vfwebqq);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body.rfind("var custom_face={\"ret\":\"0\",data:[[\"", 0), 0u) << list->body;
  // The stored name is the uppercase hex MD5 of the uploaded bytes plus ".JPG". Fetching it with
  // cmd=2 must return the bytes unchanged, NULs included.
  std::string name = hex_upper(md5(picture)) + ".JPG";
  EXPECT_NE(list->body.find("[\"" + name + "\","), std::string::npos) << list->body;
  EXPECT_EQ(sim_.raw_get("/cgi-bin/webqq_app/?cmd=2&bd=" + name)->body, picture);
  EXPECT_TRUE(sim_.violations().empty()) << sim_.violations().dump(1);
}

TEST_F(QqsimSession, UpdateFileResumesWithARange) {
  // Sets the advertised version and a 1000-byte update file.
  sim_.post("/sim/update", {{"version", "V2.1"}, {"file_size", 1000}});
  EXPECT_EQ(sim_.raw_get("/update/version.txt")->body, "V2.1");
  auto whole = sim_.raw_get("/update/NovrelQQ.bin");
  ASSERT_EQ(whole->body.size(), 1000u);
  httplib::Client c("127.0.0.1", sim_.port());
  // An open-ended range from byte 600 must return status 206 and the last 400 bytes of the whole
  // file.
  auto part = c.Get("/update/NovrelQQ.bin", {{"Range", "bytes=600-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole->body.substr(600));
}

TEST_F(QqsimSession, RecordsCanBeReadFromAnIndexOn) {
  // Request records are numbered from 0, so the third request has id 2. since=2 returns the
  // records from that id on (one here), since=9 returns none, and a negative since is rejected
  // with 400.
  for (int i = 0; i < 3; ++i) sim_.raw_get("/update/version.txt");
  json all = sim_.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["id"], 2);
  EXPECT_EQ(sim_.get("/sim/requests?since=2").size(), 1u);
  EXPECT_EQ(sim_.get("/sim/requests?since=9").size(), 0u);
  // No message was sent in this test, so the sent record is empty from index 0.
  EXPECT_EQ(sim_.get("/sim/sent?since=0").size(), 0u);
  EXPECT_EQ(sim_.raw_get("/sim/requests?since=-1")->status, 400);
}

TEST_F(QqsimSession, UnknownPathIsRecordedAsViolation) {
  // An unknown path gets 404 and a violation. The recorded path has no query string.
  auto reply = sim_.raw_get("/channel/poll3?key=0");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  json violations = sim_.violations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0]["path"], "/channel/poll3");
}

// mkstemp replaces the trailing XXXXXX in place, which works because path.data() is writable. The
// caller removes the file when done.
std::string write_temp(const std::string& text) {
  std::string path = ::testing::TempDir() + "qqsim_world_XXXXXX";
  int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  return path;
}

// A world file with non-ASCII and emoji names is loaded as given. A friends lookup returns the
// nick as raw UTF-8. The status from stop() is read with WIFEXITED and WEXITSTATUS, and the child
// must exit normally with 0.
TEST(QqsimProgram, WorldFileIsLoadedAndSigTermEndsCleanly) {
  std::string path = write_temp(R"({
    "account": {"qq": "10001", "password": "secret", "nick": "测试号", "signature": "",
                "needs_picture_code": true},
    "friends": [{"uin": "4000000001", "qq": "20001", "nick": "好友😀"}],
    "groups": [{"gid": "3000000001", "code": "3000000002", "number": "30001", "name": "群",
                "members": [{"uin": "4000000001", "qq": "20001", "nick": "好友😀"}]}],
    "pictures": ["A.JPG"]})");
  QqsimProcess sim(QQSIM_PATH, {"--world", path});
  json state = sim.state();
  EXPECT_EQ(state["account"]["qq"], "10001");
  EXPECT_TRUE(state["needs_picture_code"].get<bool>());
  EXPECT_EQ(state["friends"][0]["nick"], "好友😀");
  EXPECT_EQ(state["groups"][0]["number"], "30001");
  EXPECT_EQ(state["pictures"], json::array({"A.JPG"}));
  // /sim/session signs in directly and returns the vfwebqq that the friends request must carry.
  json session = sim.post("/sim/session", {{"clientid", "123456"}});
  auto friends =
      sim.raw_post("/api/get_user_friends2",
                   "r=" + url_encode(json{{"h", "hello"}, {"vfwebqq", session["vfwebqq"]}}.dump()));
  EXPECT_NE(friends->body.find("\"nick\":\"好友😀\",\"uin\":4000000001}"), std::string::npos)
      << friends->body;
  int status = sim.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::remove(path.c_str());
}

TEST(QqsimProgram, MalformedWorldFileIsRefused) {
  // The three files are unparsable JSON, a non-numeric qq, and an account without a password. Each
  // must make the QqsimProcess constructor throw, and each file is removed afterwards.
  for (const char* text :
       {"{", R"({"account":{"qq":"x1","password":"p"}})", R"({"account":{"qq":"1"}})"}) {
    std::string path = write_temp(text);
    EXPECT_THROW(QqsimProcess(QQSIM_PATH, {"--world", path}), std::runtime_error) << text;
    std::remove(path.c_str());
  }
}

TEST(QqsimProgram, ChatterTalksOnlyWhileSignedIn) {
  // Chatter every 5 ms. Before sign-in nothing may be queued, which shows the chatter waits for a
  // session.
  QqsimProcess sim(QQSIM_PATH, {"--chatter", "--chatter-interval-ms", "5"});
  EXPECT_EQ(sim.state()["pending_events"], 0);
  json session = sim.post("/sim/session", {{"clientid", "123456"}});
  // At least 12 queued events are awaited before the single poll, and that poll must contain all
  // five event kinds.
  ASSERT_TRUE(sim.wait_until([&] { return sim.state()["pending_events"] >= 12; }, 10s));
  auto reply = sim.raw_get("/channel/poll2?key=0&clientid=123456&psessionid=" +
                           session["psessionid"].get<std::string>() + "&t=1");
  json body = json::parse(reply->body);
  std::set<std::string> kinds;
  for (const auto& e : body["result"]) kinds.insert(e["poll_type"]);
  for (const char* kind :
       {"message", "group_message", "sess_message", "shake_message", "sys_g_msg"})
    EXPECT_TRUE(kinds.count(kind)) << kind;
  EXPECT_NE(reply->body.find("@\\u529F\\u80FD"), std::string::npos);  // "@功能"
}

}  // namespace
