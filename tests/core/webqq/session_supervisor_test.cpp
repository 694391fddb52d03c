/*
 * Tests SessionSupervisor::recover against a FakeWebClient that answers each path with scripted
 * replies. The fixture seeds SessionState with an old session and held credentials. Each case
 * scripts the channel login, check, login and picture answers, then checks the returned flag, the
 * reason, the offline flag, the request counts and which session values changed. The second test
 * runs recover on another thread to show that request_shutdown ends a retry pause early.
 */
#include "core/webqq/session_supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/text/charset.h"
#include "support/core_fakes.h"
#include "support/fake_web_client.h"

namespace novrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeWebClient;
using testing::reply;

// The two check answers differ in their first field; the cases treat the '1' form as one that asks
// for a picture code.
const char kCheckNoPicture[] = "ptui_checkVC('0','!IJG', '\\x00\\x00\\x00\\x00\\x54\\xb3');";
const char kCheckPicture[] = "ptui_checkVC('1','4GJSgm18Bw-8yw5J','\\x00\\x00\\xa5\\x13');";
// The cases expect the bad-password message back as the reason with a full-width '！' added.
const char kLoginOk[] = "ptuiCB('0','0','http://x/check_sig?a=1','0','登录成功！', 'nick');";
const char kLoginBadPassword[] = "ptuiCB('3','0','','0','密码错误', '');";
// kChannelOk carries PS2, which a successful renewal must leave in the session; kChannelRefused is
// the answer that pushes recover on to a full sign-in.
const char kChannelOk[] =
    R"({"retcode":0,"result":{"uin":10001,"status":"online","vfwebqq":"VF2","psessionid":"PS2"}})";
const char kChannelRefused[] = R"({"retcode":103,"errmsg":""})";

class SessionSupervisorTest : public ::testing::Test {
 protected:
  // PTW-OLD and PS1 are what the cases check against to tell a plain channel renewal from a new
  // sign-in.
  SessionSupervisorTest() {
    servers_.point_all_at("sim.test:8080");
    session_.update([](SessionValues& v) {
      v.uin = "10001";
      v.clientid = "1234567";
      v.ptwebqq = "PTW-OLD";
      v.vfwebqq = "VF1";
      v.psessionid = "PS1";
    });
    session_.credentials().keep("10001", "secret");
    // The scripted operator is the only source of a picture code; with none given, a case that
    // asks for one has to give up.
    supervisor_.set_prompt(&prompt_);
  }

  struct Outcome {
    bool back = false;
    std::string reason;  // UTF-8
  };
  // recover hands back its reason in GBK; converting it lets the cases compare against UTF-8
  // literals.
  Outcome recover() {
    Outcome outcome;
    outcome.back = supervisor_.recover(outcome.reason);
    outcome.reason = gbk_to_utf8(outcome.reason);
    return outcome;
  }

  FakeWebClient web_;
  ServerSettings servers_ = ServerSettings::defaults();
  SessionState session_;
  testing::ScriptedOperator prompt_;
  // Declared last because members are built in declaration order, so web_, servers_ and session_
  // exist before Services refers to them.
  SessionSupervisor supervisor_{Services{web_, servers_, session_}};
};

// What the channel and the login server answer decides how far the renewal goes and how it
// ends; whatever happens, the operator sees no message box (only a picture code is asked for).
TEST_F(SessionSupervisorTest, RenewsTheChannelFirstThenSignsInAgainOrGivesUpWithTheReason) {
  struct Case {
    std::string name;
    std::vector<std::string> channel;  // the channel logins' answers in turn
    std::string check;
    std::string login;
    bool code_given;
    bool keep_credentials;
    bool back;
    std::string reason;
    int logins;  // "/login" requests
  };
  const std::vector<Case> cases = {
      {"the channel takes the ptwebqq again", {kChannelOk}, kCheckNoPicture, kLoginOk, false,
       true, true, "", 0},
      {"refused channel: the whole sign-in", {kChannelRefused, kChannelOk}, kCheckNoPicture,
       kLoginOk, false, true, true, "", 1},
      {"the password is refused now", {kChannelRefused}, kCheckNoPicture, kLoginBadPassword,
       false, true, false, "密码错误！", 1},
      {"a picture code nobody gives", {kChannelRefused}, kCheckPicture, kLoginOk, false, true,
       false, "需要验证码才能重新登录", 0},
      {"a picture code the operator gives", {kChannelRefused, kChannelOk}, kCheckPicture,
       kLoginOk, true, true, true, "", 1},
      {"no password held", {kChannelRefused}, kCheckNoPicture, kLoginOk, false, false, false,
       "登录已失效，请重新登录", 0},
  };
  // Each case clears the fake's answers and requests and resets the offline flag, status and
  // credentials. The loop's end restores ptwebqq and psessionid so no case inherits another's
  // results.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web_.forget_answers();
    web_.forget_requests();
    std::vector<WebResult> channel;
    for (const std::string& body : c.channel) channel.push_back(reply(body));
    web_.answer_in_turn("/channel/login2", channel);
    web_.answer("/check", c.check);
    // The PTW-NEW cookie on this reply is how a completed sign-in shows up in the session.
    web_.answer("/login", reply(c.login, "ptisp=ctc; ptwebqq=PTW-NEW"));
    web_.answer("/getimage", "PNG-BYTES");
    if (c.code_given) prompt_.give_verify_code("abcd");
    session_.set_channel_offline(false);
    // Status index 3 is what the channel login body must report as "busy".
    session_.set_status_index(3);
    if (c.keep_credentials) {
      session_.credentials().keep("10001", "secret");
    } else {
      session_.credentials().forget();
    }

    const Outcome outcome = recover();
    EXPECT_EQ(outcome.back, c.back);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(session_.channel_offline(), !c.back) << "a renewal that gives up leaves it offline";
    EXPECT_EQ(web_.count("/login?"), c.logins);
    ASSERT_GE(web_.count("/channel/login2"), 1);
    EXPECT_NE(web_.last("/channel/login2")->body.find("%22busy%22"), std::string::npos)
        << "the status the robot had";
    if (c.back) {
      EXPECT_EQ(session_.snapshot().psessionid, "PS2");
      EXPECT_EQ(session_.snapshot().ptwebqq, c.logins > 0 ? "PTW-NEW" : "PTW-OLD");
    }
    EXPECT_TRUE(prompt_.messages().empty()) << "nothing pops up";
    session_.update([](SessionValues& v) {
      v.ptwebqq = "PTW-OLD";
      v.psessionid = "PS1";
    });
  }
}

// No server answers: the channel login is tried again after a pause (1 s at first), and the
// program's end cuts a pause short.
TEST_F(SessionSupervisorTest, NoAnswerIsTriedAgainAfterAPauseThatTheShutdownCutsShort) {
  // One unanswered attempt followed by success, so exactly two channel requests mean one pause.
  web_.answer_in_turn("/channel/login2", {testing::no_reply(), reply(kChannelOk)});
  EXPECT_TRUE(recover().back);
  EXPECT_EQ(web_.count("/channel/login2"), 2);

  web_.forget_requests();
  web_.answer("/channel/login2", testing::no_reply());
  // Waiting for the first request makes sure recover is already retrying before the shutdown
  // arrives.
  auto renewal = std::async(std::launch::async, [this] { return recover(); });
  ASSERT_TRUE(web_.wait_for_requests(1, 10s));
  session_.request_shutdown();
  ASSERT_EQ(renewal.wait_for(10s), std::future_status::ready) << "the pause outlived the program";
  const Outcome outcome = renewal.get();
  EXPECT_FALSE(outcome.back);
  EXPECT_EQ(outcome.reason, "");
  EXPECT_EQ(web_.count("/login?"), 0);
}

}  // namespace
}  // namespace novrel
