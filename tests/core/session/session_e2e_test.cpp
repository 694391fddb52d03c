// The session against qqsim: sign-in, presence and sign-out over the real web engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/session/fakes.h"
#include "core/session/presence.h"
#include "core/session/sign_in.h"
#include "core/text/charset.h"
#include "core/web/web_engine.h"
#include "support/sim_handle.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using testing::QqsimSuite;
using testing::RecordingPrompt;
using testing::SimHandle;
using testing::TempFolder;

// Converts UTF-8 test text to the GBK that SignIn and Presence take.
std::string gbk(const std::string& utf8) {
  return utf8_to_gbk(utf8);
}

// Each char is cast to unsigned char before tolower, because a negative char value would be out of
// range for it.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One robot's session: its own cookie store, hosts pointed at the simulator.
struct Robot {
  // point_all_at sends every server kind to the simulator's host:port.
  explicit Robot(const std::string& host_port) : servers(ServerSettings::defaults()) {
    servers.point_all_at(host_port);
  }
  bool sign_in(const std::string& account_utf8, const std::string& password_utf8,
               int status_index) {
    // A new SignIn is built on each call, with a WorkingFolder on this robot's temp folder, so the
    // saved account lands there and can be read back.
    SignIn flow(services, prompt, WorkingFolder(folder.path()));
    return flow.sign_in(gbk(account_utf8), gbk(password_utf8), "", status_index);
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // The prompt records GBK messages, so they are turned back into UTF-8 to compare with the
    // literals.
    for (const auto& m : prompt.messages()) out.push_back(gbk_to_utf8(m));
    return out;
  }

  TempFolder folder;
  WebEngine web;
  ServerSettings servers;
  SessionState session;
  // services is declared after web, servers and session, so all three exist when it is built from
  // them.
  Services services{web, servers, session};
  RecordingPrompt prompt;
};

class SessionAgainstQqsim : public QqsimSuite {
 protected:
  // The code the simulator currently expects for the picture.
  std::string picture_code() { return sim_->get("/sim/verify-code")["code"]; }
};

TEST_F(SessionAgainstQqsim, SignsInWithTheChosenStatus) {
  const std::pair<int, const char*> cases[] = {
      {1, "online"}, {0, "callme"}, {4, "silent"}, {5, "hidden"}, {-1, "online"}};
  for (const auto& [index, name] : cases) {
    SCOPED_TRACE(name);
    // Each case starts from a reset simulator and a new Robot, so no sign-in state from the case
    // before is left.
    sim_->reset();
    Robot robot(sim_->host_port());
    ASSERT_TRUE(robot.sign_in(qq_, password_, index)) << ::testing::PrintToString(robot.messages());
    EXPECT_TRUE(robot.messages().empty());
    const auto now = state();
    EXPECT_TRUE(now["signed_in"].get<bool>());
    EXPECT_EQ(now["status"], name);
    // The tokens the client holds must equal the ones the simulator issued and now reports in its
    // state.
    const SessionValues values = robot.session.snapshot();
    EXPECT_EQ(now["clientid"], values.clientid);
    EXPECT_EQ(now["psessionid"], values.psessionid);
    EXPECT_EQ(now["vfwebqq"], values.vfwebqq);
    EXPECT_EQ(now["ptwebqq"], values.ptwebqq);
    EXPECT_TRUE(robot.prompt.pictures().empty());
  }
}

TEST_F(SessionAgainstQqsim, PictureCodeTypedInSmallLetters) {
  // The simulator now asks for a picture code before /login.
  sim_->post("/sim/world-option", {{"needs_picture_code", true}});
  Robot robot(sim_->host_port());
  std::string typed;
  robot.prompt.read_verify_codes_from([&](const std::function<std::string()>& refetch) {
    // refetch asks for a new picture until the code contains one of the listed capital letters, so
    // that lowercasing really changes what is typed.
    while (picture_code().find_first_of("ABCDEFGHJKLMNPQRSTUVWXYZ") == std::string::npos) {
      refetch();  // a code of digits only has no letter to type small
    }
    return typed = lower(picture_code());
  });
  ASSERT_TRUE(robot.sign_in(qq_, password_, 1)) << ::testing::PrintToString(robot.messages());
  ASSERT_GE(robot.prompt.pictures().size(), 1u);
  EXPECT_EQ(robot.prompt.pictures()[0].substr(0, 4), "\x89PNG");
  const auto logins = sim_->requests_to("/login");
  ASSERT_EQ(logins.size(), 1u);
  const std::string query = logins[0]["query"];
  // The code goes into the /login query exactly as it was typed, in small letters.
  EXPECT_NE(query.find("&verifycode=" + typed + "&"), std::string::npos) << query;
  EXPECT_NE(typed, picture_code());  // really small letters, yet accepted through the digest
  EXPECT_TRUE(state()["signed_in"].get<bool>());
}

TEST_F(SessionAgainstQqsim, LoginFailuresShowTheirMessages) {
  struct Case {
    const char* name;
    bool picture;
    const char* code;      // typed at the picture
    const char* password;  // "" for the right one
    int retcode;           // a fault on /login when not 0
    const char* message;
  };
  const Case cases[] = {
      {"wrong password", false, "", "not-the-password", 0, "密码错误！"},
      {"wrong code", true, "0000", "", 0, "验证码错误！"},
      {"busy", false, "", "", 1, "系统繁忙，请稍后再试！"},
      {"expired", false, "", "", 2, "已经过期的QQ号！"},
      {"changed password", false, "", "", 6, "密码错误，如果你刚才修改过密码，请稍后再登录！"},
      {"too many errors", false, "", "", 16, "您的IP错误次数太多，请稍后再试！"},
      {"bad number", false, "", "", 10, "QQ号输入错误！"},
      {"number expired", false, "", "", 12, "QQ号已过期！"},
      {"unknown", false, "", "", 42, "未知错误！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->reset();
    sim_->post("/sim/world-option", {{"needs_picture_code", c.picture}});
    // When a retcode is set, /login is made to fail with that code whatever the password. Each
    // code must show exactly its own message; 42 has no message of its own and shows the
    // unknown-error one.
    if (c.retcode != 0) {
      sim_->post("/sim/faults", {{"path", "/login"}, {"mode", "retcode"}, {"retcode", c.retcode}});
    }
    Robot robot(sim_->host_port());
    robot.prompt.give_verify_code(c.code);
    EXPECT_FALSE(robot.sign_in(qq_, *c.password ? c.password : password_, 1));
    EXPECT_EQ(robot.messages(), std::vector<std::string>{c.message});
    EXPECT_FALSE(robot.session.signed_in());
    // No failure may go on to the channel login, and the session must stay signed out on both
    // sides.
    EXPECT_TRUE(sim_->requests_to("/channel/login2").empty());
    EXPECT_FALSE(state()["signed_in"].get<bool>());
  }
}

TEST_F(SessionAgainstQqsim, InputChecksAndTrimming) {
  Robot robot(sim_->host_port());
  // A four-digit account is refused with a message before any request reaches the simulator.
  EXPECT_FALSE(robot.sign_in("1234", password_, 1));
  EXPECT_EQ(robot.messages(), std::vector<std::string>{"帐号错误！"});
  EXPECT_TRUE(sim_->get("/sim/requests").empty());

  // The padding around the account and password is trimmed. The check query then starts with the
  // bare number, and the saved account file holds it too.
  ASSERT_TRUE(robot.sign_in("\xe3\x80\x80 " + qq_ + " ", " " + password_ + "\xe3\x80\x80", 1));
  const auto checks = sim_->requests_to("/check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(std::string(checks[0]["query"]).rfind("uin=" + qq_ + "&", 0), 0u);
  EXPECT_EQ(WorkingFolder(robot.folder.path()).read_saved_account(), qq_);
}

TEST_F(SessionAgainstQqsim, CheckAndChannelFailures) {
  {
    SCOPED_TRACE("check answers only the third time");
    // /check answers empty twice; the third try succeeds, so exactly 3 requests are made.
    sim_->post("/sim/faults", {{"path", "/check"}, {"mode", "empty"}, {"count", 2}});
    Robot robot(sim_->host_port());
    EXPECT_TRUE(robot.sign_in(qq_, password_, 1));
    EXPECT_EQ(sim_->requests_to("/check").size(), 3u);
  }
  {
    SCOPED_TRACE("check never answers");
    sim_->reset();
    // The fault lasts for 20 answers and exactly 20 requests arrive, so the client gives up after
    // its 20th try without fetching a picture or calling /login.
    sim_->post("/sim/faults", {{"path", "/check"}, {"mode", "garbage"}, {"count", 20}});
    Robot robot(sim_->host_port());
    EXPECT_FALSE(robot.sign_in(qq_, password_, 1));
    EXPECT_EQ(robot.messages(), std::vector<std::string>{"未知错误！"});
    EXPECT_EQ(sim_->requests_to("/check").size(), 20u);
    EXPECT_TRUE(sim_->requests_to("/getimage").empty());
    EXPECT_TRUE(sim_->requests_to("/login").empty());
  }
  {
    SCOPED_TRACE("channel login refused");
    sim_->reset();
    // /login succeeds here, but the channel login is refused with retcode 103, so sign-in fails
    // and the session stays signed out.
    sim_->post("/sim/faults", {{"path", "/channel/login2"}, {"mode", "retcode"}, {"retcode", 103}});
    Robot robot(sim_->host_port());
    EXPECT_FALSE(robot.sign_in(qq_, password_, 1));
    EXPECT_EQ(robot.messages(), std::vector<std::string>{"未知错误！"});
    EXPECT_FALSE(robot.session.signed_in());
  }
}

TEST_F(SessionAgainstQqsim, OfflineAndBack) {
  Robot robot(sim_->host_port());
  ASSERT_TRUE(robot.sign_in(qq_, password_, 1));
  Presence presence(robot.services);

  presence.status_selected(6);
  EXPECT_TRUE(robot.session.channel_offline());
  EXPECT_EQ(state()["status"], "offline");
  EXPECT_EQ(sim_->requests_to("/channel/change_status2").size(), 1u);

  ASSERT_TRUE(presence.status_selected(3));
  EXPECT_FALSE(robot.session.channel_offline());
  auto now = state();
  EXPECT_EQ(now["status"], "busy");
  EXPECT_TRUE(now["signed_in"].get<bool>());
  EXPECT_EQ(now["psessionid"], robot.session.snapshot().psessionid);
  EXPECT_EQ(sim_->requests_to("/channel/change_status2").size(), 1u);
  // Two channel logins: one from sign-in and one from coming back from offline, while
  // change_status2 is still used only once.
  EXPECT_EQ(sim_->requests_to("/channel/login2").size(), 2u);

  presence.status_selected(2);
  EXPECT_EQ(state()["status"], "away");
  // The simulator must record no protocol violations over the whole offline-and-back sequence.
  EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().dump();
}

TEST_F(SessionAgainstQqsim, SignatureFaceNickAndSignOut) {
  Robot robot(sim_->host_port());
  ASSERT_TRUE(robot.sign_in(qq_, password_, 1));
  Presence presence(robot.services);

  const char* signatures[] = {"今天也要加油，中文签名", R"(say "hi" \o/ 引号")", "plain"};
  for (const char* signature : signatures) {
    SCOPED_TRACE(signature);
    const auto shown = presence.signature_lost_focus(gbk(signature), gbk("before"));
    // The simulator stores the signature as UTF-8, so the GBK text sent by the client must have
    // been converted on the way.
    EXPECT_EQ(state()["signature"], signature);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(gbk_to_utf8(*shown), signature);
  }
  EXPECT_EQ(gbk_to_utf8(presence.get_own_nick()), nick_);
  EXPECT_FALSE(presence.get_face().empty());

  // Signing out sends one logout2 and leaves the simulator signed out.
  presence.sign_out();
  EXPECT_FALSE(state()["signed_in"].get<bool>());
  EXPECT_EQ(sim_->requests_to("/channel/logout2").size(), 1u);
}

TEST(SessionChinesePassword, DigestAcceptedByTheSimulator) {
  TempFolder folder;
  const auto world_file = folder.path() / "world.json";
  {
    std::ofstream out(world_file, std::ios::binary);
    // The password mixes Chinese characters, an accented Latin letter and a space, so the digest
    // the client builds from it must match the simulator's exactly.
    out << R"({"account":{"qq":"10001","password":"密码ü1 x","nick":"机器人"},"friends":[],)"
        << R"("groups":[],"pictures":[]})";
  }
  SimHandle sim(world_file.string());
  {
    Robot robot(sim.host_port());
    EXPECT_FALSE(robot.sign_in("10001", "密码ü2 x", 1));  // one character off
    EXPECT_EQ(robot.messages(), std::vector<std::string>{"密码错误！"});
  }
  Robot robot(sim.host_port());
  ASSERT_TRUE(robot.sign_in("10001", "密码ü1 x", 1)) << ::testing::PrintToString(robot.messages());
  EXPECT_TRUE(sim.get("/sim/state")["signed_in"].get<bool>());
}

}  // namespace
}  // namespace novrel
