/*
 * Tests Presence against a FakeWebClient that serves scripted replies by path and records every
 * request. The fixture points every host at one test host and fills the session with fixed tokens
 * and signed_in, so query strings can be compared exactly. The tests cover going offline and back,
 * status changes, how the signature body is built and read back, the face and nick requests, and
 * the main-window close flow, which is driven by a RecordingPrompt and CloseHooks.
 */
#include "core/session/presence.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/session/fakes.h"
#include "core/text/charset.h"
#include "core/web/url_codec.h"

namespace novrel {
namespace {

using testing::FakeWebClient;
using testing::RecordingPrompt;

// Presence takes and returns GBK text, so UTF-8 literals are converted before they are passed in.
std::string gbk(const char* utf8) {
  return utf8_to_gbk(utf8);
}

class PresenceTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, so web_, servers_ and session_ exist before
  // services_ is built from them, and presence_ is built last.
  PresenceTest() : servers_(ServerSettings::defaults()) {
    servers_.point_all_at("sim.test:8080");
    session_.update([](SessionValues& v) {
      v.uin = "10001";
      v.clientid = "1234567";
      v.ptwebqq = "PTW";
      v.vfwebqq = "VF1";
      v.psessionid = "PS1";
    });
    session_.set_signed_in(true);
  }

  FakeWebClient web_;
  ServerSettings servers_;
  SessionState session_;
  Services services_{web_, servers_, session_};
  Presence presence_{services_};
};

TEST_F(PresenceTest, OfflineAndBack) {
  web_.answer("/channel/login2", R"({"result":{"vfwebqq":"VF2","psessionid":"PS2"}})");

  // Index 6 means offline. It sends change_status2 with newstatus=offline and marks the channel
  // offline. The query ends with a changing t= value, so only the prefix is compared.
  EXPECT_TRUE(presence_.status_selected(6));
  EXPECT_TRUE(session_.channel_offline());
  ASSERT_EQ(web_.requests().size(), 1u);
  EXPECT_EQ(web_.requests()[0].path(), "/channel/change_status2");
  EXPECT_EQ(
      web_.requests()[0].query().rfind("newstatus=offline&clientid=1234567&psessionid=PS1&t=", 0),
      0u);

  // Coming back from offline sends a channel login with the chosen status inside the URL-encoded
  // JSON body, not a second change_status2. The reply's tokens then replace the old ones: PS1
  // becomes PS2.
  EXPECT_TRUE(presence_.status_selected(3));  // back with "busy": a channel login only
  EXPECT_FALSE(session_.channel_offline());
  EXPECT_EQ(web_.count("/channel/change_status2"), 1);
  const auto login = web_.last("/channel/login2");
  ASSERT_TRUE(login);
  EXPECT_NE(login->body.find("%22status%22%3A%22busy%22%2C%22ptwebqq%22%3A%22PTW%22"),
            std::string::npos);
  EXPECT_EQ(session_.snapshot().psessionid, "PS2");

  // Once the channel is online again, a plain status change goes through change_status2, here with
  // newstatus=away for index 2.
  EXPECT_TRUE(presence_.status_selected(2));  // online now: a status change
  EXPECT_EQ(web_.last("/channel/change_status2")->query().rfind("newstatus=away&", 0), 0u);
}

TEST_F(PresenceTest, FailedReturnFromOfflineKeepsOldValuesAndStaysOffline) {
  presence_.status_selected(6);
  // A login reply carrying retcode 103 and no result must make status_selected return false. The
  // session stays offline, and VF1 and PS1 are kept.
  web_.answer("/channel/login2", R"({"retcode":103})");
  EXPECT_FALSE(presence_.status_selected(1));
  EXPECT_TRUE(session_.channel_offline());
  EXPECT_EQ(session_.snapshot().vfwebqq, "VF1");
  EXPECT_EQ(session_.snapshot().psessionid, "PS1");
}

TEST_F(PresenceTest, SignatureBodyIsValidJsonForAnyText) {
  const char* texts[] = {
      "plain",
      "中文签名",
      R"(say "hi" \o/)",
      "tab\there",
      "\xe6\x95\xb8",  // a GBK character whose trail byte is 0x5C
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The body is "r=" followed by URL-encoded JSON. Decoding and parsing it must give back the
    // UTF-8 text, although it went in as GBK, so quotes, backslashes, tabs, empty text and a 0x5C
    // trail byte must all be escaped correctly.
    const std::string body = Presence::signature_body(gbk(text), "VF1");
    ASSERT_EQ(body.rfind("r=", 0), 0u);
    const auto json = nlohmann::json::parse(url_decode(body.substr(2)));
    EXPECT_EQ(json.at("nlk").get<std::string>(), text);
    EXPECT_EQ(json.at("vfwebqq").get<std::string>(), "VF1");
  }
}

TEST_F(PresenceTest, SignatureLostFocusSendsOnlyAChange) {
  web_.answer("/api/get_single_long_nick2", R"({"retcode":0,"result":[{"uin":10001,"lnick":"新的签名"}]})");
  // When the new text equals the old text, nothing is sent and nullopt is returned.
  EXPECT_EQ(presence_.signature_lost_focus(gbk("同样"), gbk("同样")), std::nullopt);
  EXPECT_TRUE(web_.requests().empty());

  // A changed text is POSTed to set_long_nick2 and then read back through get_single_long_nick2.
  // The text shown is the one that was read back, in GBK.
  const auto shown = presence_.signature_lost_focus(gbk("新的签名"), gbk("旧的"));
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(gbk_to_utf8(*shown), "新的签名");
  ASSERT_EQ(web_.requests().size(), 2u);
  EXPECT_EQ(web_.requests()[0].path(), "/api/set_long_nick2");
  EXPECT_EQ(web_.requests()[0].method, "POST");
  EXPECT_EQ(web_.requests()[1].path(), "/api/get_single_long_nick2");
  EXPECT_EQ(web_.requests()[1].query().rfind("tuin=10001&vfwebqq=VF1&t=", 0), 0u);
}

TEST_F(PresenceTest, SignatureReadBackWhole) {
  struct Case {
    const char* reply;
    const char* signature;
  };
  const Case cases[] = {
      {R"({"retcode":0,"result":[{"uin":10001,"lnick":"海葵来袭。。。"}]})", "海葵来袭。。。"},
      {R"({"result":[{"uin":10001,"lnick":"say \"hi\" \\o\/"}]})", R"(say "hi" \o/)"},
      {R"({"result":[{"uin":10001,"lnick":"a\u4e2db\tc"}]})", "a中b\tc"},
      {R"({"result":[{"uin":10001,"lnick":""}]})", ""},
      {R"({"result":[{"uin":10001,"lnick":"cut)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    web_.answer("/api/get_single_long_nick2", c.reply);
    EXPECT_EQ(gbk_to_utf8(presence_.get_signature()), c.signature);
  }
}

TEST_F(PresenceTest, FaceAndNick) {
  web_.answer("/cgi/svr/face/getface", std::string("\x89PNG\0\x01", 6));
  web_.answer("/api/get_friend_info2", R"({"retcode":0,"result":{"face":1,"nick":"平凡"}})");
  // The face comes back as raw bytes: all 6 bytes survive, including the zero, so a binary reply
  // is not cut short.
  EXPECT_EQ(presence_.get_face(), std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(web_.requests()[0].query(), "cache=0&type=1&fid=0&uin=10001&vfwebqq=VF1");
  EXPECT_EQ(gbk_to_utf8(presence_.get_own_nick()), "平凡");
  // The nick query carries verifysession and code as empty values before vfwebqq.
  EXPECT_EQ(web_.requests()[1].query().rfind("tuin=10001&verifysession=&code=&vfwebqq=VF1&t=", 0),
            0u);
}

TEST_F(PresenceTest, ClosingTheMainWindow) {
  struct Case {
    const char* name;
    std::deque<bool> answers;
    bool unsaved;
    const char* maker_url;
    bool closes;
    int questions;
    bool saved;
    bool slid;
    std::string browsed;
  };
  // The first answer decides whether the window closes. The question about unsaved pairs is asked
  // only when unsaved is set. In these cases the save hook runs only when both answers are yes,
  // while slide and browse run only when nothing is unsaved, and with an empty maker address
  // browsed stays empty.
  const Case cases[] = {
      {"cancel", {false}, false, "http://maker", false, 1, false, false, ""},
      {"ok, nothing unsaved", {true}, false, "http://maker", true, 1, false, true, "http://maker"},
      {"ok, no maker address", {true}, false, "", true, 1, false, true, ""},
      {"ok, save pairs", {true, true}, true, "http://maker", true, 2, true, false, ""},
      {"ok, drop pairs", {true, false}, true, "http://maker", true, 2, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh web client, session and prompt per case keep the logout and question counts from
    // carrying over between cases.
    FakeWebClient web;
    ServerSettings servers = servers_;
    servers.maker_url = c.maker_url;
    SessionState session;
    Services services{web, servers, session};
    RecordingPrompt prompt;
    for (bool answer : c.answers) prompt.answer(answer);
    bool saved = false;
    bool slid = false;
    std::string browsed;
    CloseHooks hooks{[&] { saved = true; }, [&] { slid = true; },
                     [&](const std::string& url) { browsed = url; }};
    EXPECT_EQ(Presence(services).close_main_window(prompt, c.unsaved, hooks), c.closes);
    EXPECT_EQ(static_cast<int>(prompt.questions().size()), c.questions);
    EXPECT_EQ(gbk_to_utf8(prompt.questions()[0]), "您确定要关闭NovrelQQ机器人吗？");
    if (c.questions > 1) {
      EXPECT_EQ(gbk_to_utf8(prompt.questions()[1]), "您还有未储存的的词库，是否保存？");
    }
    // Closing marks the session as shutting down and sends exactly one logout2; cancelling does
    // neither.
    EXPECT_EQ(session.shutting_down(), c.closes);
    EXPECT_EQ(web.count("/channel/logout2"), c.closes ? 1 : 0);
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(slid, c.slid);
    EXPECT_EQ(browsed, c.browsed);
  }
}

}  // namespace
}  // namespace novrel
