/*
 * Drives HeadlessRunner in process against a FakeWebClient that answers the check, login, channel
 * login and picture requests, with standard input and the message stream as string streams. The
 * fixture builds one ProgramRecords from headless options with status "silent" and folder_ as
 * working folder, and tests change the fake's answers before making a runner. The tests cover the
 * picture-code path through verify.png, the failures that end the sign-in with 2, and the order of
 * the sign-in and sign-out hooks when a stop signal arrives.
 */
#include "app/headless_runner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "core/session/fakes.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using testing::FakeWebClient;
using testing::reply;
using testing::read_bytes;
using testing::TempFolder;

// Canned server replies: kCheckNoPicture lets the sign-in go on without a picture code, while
// kCheckPicture makes it ask for one.
const char kCheckNoPicture[] = "ptui_checkVC('0','!IJG', '\\x00\\x00\\x00\\x00');";
const char kCheckPicture[] = "ptui_checkVC('1','4GJSgm18Bw-8yw5J','\\x00\\x00');";
const char kLoginOk[] = "ptuiCB('0','0','http://x/check_sig','0','登录成功！', 'nick');";
// The channel login reply gives the psessionid PS that the logout request is later checked for.
const char kChannelOk[] = R"({"retcode":0,"result":{"vfwebqq":"VF","psessionid":"PS"}})";

class HeadlessRunnerTest : public ::testing::Test {
 protected:
  HeadlessRunnerTest() {
    auto web = std::make_unique<FakeWebClient>();
    // ProgramRecords owns the fake after the move, so web_ keeps a raw pointer to it for changing
    // answers and reading recorded requests.
    web_ = web.get();
    web_->answer("/check", kCheckNoPicture);
    web_->answer("/login", reply(kLoginOk, "ptwebqq=PTW"));
    web_->answer("/channel/login2", kChannelOk);
    web_->answer("/getimage", "PNG-BYTES");
    AppOptions options;
    options.headless = true;
    options.qq = "10001";
    options.password_stdin = true;
    options.status = "silent";
    options.server = "sim.test:8080";
    options.workdir = folder_.path();
    records_ = std::make_unique<ProgramRecords>(options, std::move(web));
  }

  // Every byte written under the working folder, to look for the password.
  std::string everything_written() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (entry.is_regular_file()) all += read_bytes(entry.path());
    }
    return all;
  }

  TempFolder folder_;
  FakeWebClient* web_ = nullptr;
  std::unique_ptr<ProgramRecords> records_;
  std::ostringstream messages_;
};

TEST_F(HeadlessRunnerTest, PictureCodeThroughFileAndInputLine) {
  web_->answer("/check", kCheckPicture);
  int pictures = 0;
  // Each picture request returns a numbered body, so the saved file shows how many pictures were
  // fetched.
  web_->answer_with("/getimage", [&](const testing::RecordedRequest&) {
    return reply("PICTURE-" + std::to_string(++pictures));
  });
  // The password line ends in CRLF, then comes an empty line and then the code. The empty line
  // asks for a new picture, so verify.png ends as PICTURE-2, and the login carries ab12.
  std::istringstream input("pass word 1\r\n\nab12\n");
  HeadlessRunner runner(*records_, input, messages_);
  ASSERT_TRUE(runner.sign_in()) << messages_.str();
  EXPECT_EQ(read_bytes(folder_.path() / "verify.png"), "PICTURE-2");  // the empty line refetched
  const auto login = web_->last("/login?");
  ASSERT_TRUE(login);
  EXPECT_NE(login->query().find("&verifycode=ab12&"), std::string::npos);
  EXPECT_NE(messages_.str().find("verify.png"), std::string::npos);
  // %22silent%22 is the quoted status URL-encoded in the channel login body.
  EXPECT_NE(web_->last("/channel/login2")->body.find("%22silent%22"), std::string::npos);
  EXPECT_EQ(read_bytes(folder_.path() / "config" / "qq.ini"), "10001");
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "config" / "servers.ini"));
  // Neither any stored file nor the messages may contain the password.
  EXPECT_EQ(everything_written().find("pass word"), std::string::npos);
  EXPECT_EQ(messages_.str().find("pass word"), std::string::npos);
}

// Each case must end run() with 2, print its reason, never report a sign-in and never send
// logout2: a refused login, input with no password line, and a picture check with no line left for
// the code.
TEST_F(HeadlessRunnerTest, FailuresEndTheSignIn) {
  struct Case {
    const char* name;
    const char* input;
    const char* login_reply;
    const char* check_reply;
    const char* message_part;
  };
  const Case cases[] = {
      {"wrong password", "bad\n", "ptuiCB('3','0','','0','x', '10001');", kCheckNoPicture,
       "密码错误！"},
      {"no password", "", kLoginOk, kCheckNoPicture, "No password"},
      {"no code", "secret\n", kLoginOk, kCheckPicture, "No picture code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // messages_ belongs to the fixture and is shared by every case, so it is emptied before each
    // one.
    messages_.str("");
    web_->answer("/check", c.check_reply);
    web_->answer("/login", reply(c.login_reply, "ptwebqq=PTW"));
    std::istringstream input(c.input);
    HeadlessRunner runner(*records_, input, messages_);
    StopSignal stop;
    EXPECT_EQ(runner.run(stop), 2);
    EXPECT_NE(messages_.str().find(c.message_part), std::string::npos) << messages_.str();
    EXPECT_EQ(messages_.str().find("signed in as"), std::string::npos);
    EXPECT_EQ(web_->count("/channel/logout2"), 0);
  }
}

TEST_F(HeadlessRunnerTest, StopSignalSignsOutAfterTheHooks) {
  std::istringstream input("secret\n");
  HeadlessRunner runner(*records_, input, messages_);
  std::vector<std::string> order;
  // on_signed_in raises SIGTERM in this process, where the armed StopSignal takes it and run()
  // goes on to sign out. on_signing_out then sees shutting_down() with no logout2 sent yet, and
  // on_signed_out sees exactly one.
  runner.hooks().on_signed_in = [&](ProgramRecords& records, OperatorPrompt&) {
    order.push_back("signed in");
    EXPECT_TRUE(records.session.signed_in());
    EXPECT_TRUE(std::filesystem::is_directory(folder_.path() / "plugin"));
    ::kill(::getpid(), SIGTERM);  // taken by the armed StopSignal for wait()
  };
  runner.hooks().on_signing_out = [&](ProgramRecords& records) {
    order.push_back("signing out");
    EXPECT_TRUE(records.session.shutting_down());
    EXPECT_EQ(web_->count("/channel/logout2"), 0);
  };
  runner.hooks().on_signed_out = [&](ProgramRecords&) {
    order.push_back("signed out");
    EXPECT_EQ(web_->count("/channel/logout2"), 1);
  };
  StopSignal stop;
  EXPECT_EQ(runner.run(stop), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"signed in", "signing out", "signed out"}));
  EXPECT_NE(messages_.str().find("signed in as 10001"), std::string::npos);
  const auto logout = web_->last("/channel/logout2");
  ASSERT_TRUE(logout);
  // rfind at position 0 checks that the logout URL starts with the server given in the options.
  EXPECT_EQ(logout->url.rfind("http://sim.test:8080/channel/logout2?clientid=", 0), 0u);
  EXPECT_NE(logout->query().find("&psessionid=PS&t="), std::string::npos);
}

}  // namespace
}  // namespace novrel
