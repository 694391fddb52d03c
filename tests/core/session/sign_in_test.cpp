/*
 * Drives SignIn against FakeWebClient and RecordingPrompt through the whole chain. The chain runs:
 * input checks and trimming, the /check request and its reply, an optional picture code from the
 * prompt, the /login request with its password digest, the ptwebqq cookie, and the POST to
 * /channel/login2 that fills SessionState. Expected digests are rebuilt here with OpenSSL's MD5
 * rather than through SignIn. The static parsers read_check_reply, login_result_message,
 * ptwebqq_from_cookies and new_clientid are also tested alone with tables of replies. Each test
 * gets a fresh fixture whose fake server answers every step with a success unless the test
 * overrides that step.
 */
#include "core/session/sign_in.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>

#include "core/session/fakes.h"
#include "core/text/search.h"
#include "core/text/charset.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using testing::FakeWebClient;
using testing::no_reply;
using testing::reply;
using testing::RecordingPrompt;
using testing::TempFolder;

// Test strings are written in UTF-8 and converted to the GBK bytes that SignIn takes, stores and
// shows.
std::string gbk(const char* utf8) {
  return utf8_to_gbk(utf8);
}

// Upper-case hex of the MD5 of raw bytes, computed here without the code under test.
std::string md5_upper(const std::string& bytes, bool hex = true) {
  unsigned char digest[16];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_md5(), nullptr);
  // With hex false the 16 raw digest bytes come back; the inner rounds of expected_digest feed
  // these to the next MD5.
  if (!hex) return std::string(reinterpret_cast<char*>(digest), sizeof digest);
  std::string text;
  char pair[3];
  for (unsigned char byte : digest) {
    // Each byte becomes two upper-case hex characters, so the text is always 32 characters long;
    // pair holds the two characters plus the terminating NUL.
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  return text;
}

std::string expected_digest(const std::string& password_bytes, const std::string& code_upper) {
  // Three MD5 rounds: raw MD5 of the password, raw MD5 of that, then upper-case hex of a third
  // MD5. The final digest is the hex MD5 of that 32-character text followed by the upper-cased
  // verify code.
  const std::string h = md5_upper(md5_upper(md5_upper(password_bytes, false), false), true);
  return md5_upper(h + code_upper);
}

// A flag-0 check reply whose second argument, !IJG, is used directly as the verify code; the
// fixture answers /check with it by default.
const char kCheckNoPicture[] = "ptui_checkVC('0','!IJG', '\\x00\\x00\\x00\\x00\\x54\\xb3');";
// Flag 1: the second argument is a picture type, so a picture must be fetched and a code typed.
const char kCheckPicture[] = "ptui_checkVC('1','4GJSgm18Bw-8yw5J','\\x00\\x00\\xa5\\x13');";
// A login reply with result 0; after it SignIn goes on to the channel login.
const char kLoginOk[] = "ptuiCB('0','0','http://x/check_sig?a=1','0','登录成功！', 'nick');";
// A channel reply carrying both vfwebqq and psessionid, the two tokens a successful sign-in needs.
const char kChannelOk[] =
    R"({"retcode":0,"result":{"uin":10001,"status":"online","vfwebqq":"VF123","psessionid":"PS456","user_state":0}})";

// Points every server at sim.test:8080 and answers each step with a success, so a test overrides
// only the step it exercises.
class SignInTest : public ::testing::Test {
 protected:
  SignInTest() : servers_(ServerSettings::defaults()) {
    servers_.point_all_at("sim.test:8080");
    web_.answer("/check", kCheckNoPicture);
    // The login reply's cookie text is where ptwebqq is read from; PTW789 later shows up in the
    // session and in the channel body.
    web_.answer("/login", reply(kLoginOk, "ptisp=ctc; ptwebqq=PTW789; uin=o10001"));
    web_.answer("/channel/login2", kChannelOk);
    web_.answer("/getimage", "PNG-BYTES");
  }

  // Each call builds a new SignIn on the same fakes and temp folder, so anything left in the fakes
  // carries over unless a test clears it.
  SignIn make() { return SignIn(services_, prompt_, WorkingFolder(folder_.path())); }
  // Prompt messages are recorded as GBK and turned back to UTF-8 for comparison with the literals.
  std::vector<std::string> messages_utf8() const {
    std::vector<std::string> out;
    for (const auto& m : prompt_.messages()) out.push_back(gbk_to_utf8(m));
    return out;
  }
  // Finds key either at the very start of the query or right after an '&', so &xp= never matches
  // key p; returns <missing> when absent. Example: for u=10001&p=ABC&h=1 and key p, "&p=" is at 7,
  // the value starts at 10 and ends at the '&' at 13, giving ABC.
  std::string query_value(const std::string& query, const std::string& key) const {
    const std::string marker = key + "=";
    auto at = query.rfind("&" + marker);
    // A match at position 0 wins over any later "&key="; otherwise the '&' itself is skipped.
    at = query.rfind(marker, 0) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
    if (at == std::string::npos) return "<missing>";
    const auto start = at + marker.size();
    const auto end = query.find('&', start);
    return query.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

  TempFolder folder_;
  FakeWebClient web_;
  ServerSettings servers_;
  SessionState session_;
  // Built from web_, servers_ and session_, so it must stay declared after them to be constructed
  // after them.
  Services services_{web_, servers_, session_};
  RecordingPrompt prompt_;
};

// Each case runs a full sign-in on a cleared prompt and request log. Refused cases must show
// exactly one message and send no request; passing cases must send and save the trimmed account.
TEST_F(SignInTest, InputChecksAndTrimming) {
  struct Case {
    const char* account;
    const char* password;
    const char* message;  // "" when the checks pass
  };
  // Both fields empty, either empty, or four digits even when padded are refused; five digits
  // pass. ASCII and full-width spaces around the account and password are trimmed before use.
  const Case cases[] = {
      {"", "", "请输入帐号密码！"},
      {"  ", "\xe3\x80\x80", "请输入帐号密码！"},  // full-width space only
      {"", "secret", "请输入帐号！"},
      {"10001", "   ", "请输入密码！"},
      {"1234", "secret", "帐号错误！"},
      {" 1234 ", "secret", "帐号错误！"},
      {"12345", "secret", ""},
      {"\xe3\x80\x80"
       "10001 ",
       " secret\xe3\x80\x80", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + "|" + c.password);
    prompt_.forget_what_was_said();
    web_.forget_requests();
    const bool ok = make().sign_in(gbk(c.account), gbk(c.password), "", 1);
    if (*c.message != '\0') {
      EXPECT_FALSE(ok);
      EXPECT_EQ(messages_utf8(), std::vector<std::string>{c.message});
      EXPECT_TRUE(web_.requests().empty());
    } else {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(prompt_.messages().empty());
      const auto check = web_.last("/check");
      ASSERT_TRUE(check);
      // For the last case to pass, trim_spaces on the GBK text must strip the full-width space as
      // well as the ASCII one.
      const std::string trimmed = trim_spaces(gbk(c.account));
      EXPECT_EQ(query_value(check->query(), "uin"), trimmed);
      EXPECT_EQ(WorkingFolder(folder_.path()).read_saved_account(), trimmed);
      // The digest is over the trimmed password.
      EXPECT_EQ(query_value(web_.last("/login?")->query(), "p"),
                expected_digest(trim_spaces(gbk(c.password)), "!IJG"));
    }
  }
}

// One successful run fills every session value from a different step: verify_token from /check,
// ptwebqq from the login cookie, vfwebqq and psessionid from the channel reply; login_pass is the
// digest sent as p.
TEST_F(SignInTest, SuccessfulChainFillsTheSession) {
  ASSERT_TRUE(make().sign_in("10001", "secret", gbk("备注\r\n第二行"), 5));
  const SessionValues values = session_.snapshot();
  EXPECT_EQ(values.uin, "10001");
  EXPECT_EQ(values.verify_token, "!IJG");
  EXPECT_EQ(values.ptwebqq, "PTW789");
  EXPECT_EQ(values.vfwebqq, "VF123");
  EXPECT_EQ(values.psessionid, "PS456");
  EXPECT_EQ(values.login_pass, expected_digest("secret", "!IJG"));
  // clientid is random, so only its length is fixed; its actual value is reused below to build the
  // expected channel body.
  EXPECT_TRUE(values.clientid.size() == 7 || values.clientid.size() == 8);
  EXPECT_TRUE(session_.signed_in());
  EXPECT_FALSE(session_.channel_offline());

  const auto login = web_.last("/login?");
  ASSERT_TRUE(login);
  // The login URL is compared whole, so parameter order and the percent-encoding of the u1
  // redirect are both fixed.
  EXPECT_EQ(login->url,
            "http://sim.test:8080/login?u=10001&p=" + expected_digest("secret", "!IJG") +
                "&verifycode=!IJG&webqq_type=10&remember_uin=1&login2qq=1&aid=1003903"
                "&u1=http%3A%2F%2Fsim.test%2Floginproxy.html%3Flogin2qq%3D1%26webqq_type%3D10"
                "&h=1&ptredirect=0&ptlang=2052&from_ui=1&pttype=1&dumy=&fp=loginerroralert"
                "&mibao_css=m_webqq");
  const auto channel = web_.last("/channel/login2");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->method, "POST");
  // The body is URL-encoded JSON with status hidden, the cookie's ptwebqq and psessionid null,
  // followed by clientid and psessionid again as plain form fields.
  EXPECT_EQ(channel->body,
            "r=%7B%22status%22%3A%22hidden%22%2C%22ptwebqq%22%3A%22PTW789%22%2C%22passwd_sig"
            "%22%3A%22%22%2C%22clientid%22%3A%22" +
                values.clientid + "%22%2C%22psessionid%22%3Anull%7D&clientid=" + values.clientid +
                "&psessionid=null");
  // Notes are written untrimmed, with their CR LF, and the password nowhere.
  EXPECT_EQ(WorkingFolder(folder_.path()).read_notes(), gbk("备注\r\n第二行"));
  // A flag-0 check needs no picture, so nothing is fetched as a file.
  EXPECT_TRUE(web_.file_reads().empty());
}

// read_check_reply accepts two- or three-argument replies. It returns the code for flag 0 and the
// picture type for flag 1 with a long value. A four-character flag-1 value, flag 2, an empty reply
// and unrelated text all give nullopt.
TEST_F(SignInTest, CheckReplyForms) {
  struct Case {
    std::string reply;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {kCheckNoPicture, "!IJG"},              // three arguments
      {"ptui_checkVC('0','!ABC');", "!ABC"},  // two arguments
      {kCheckPicture, "4GJSgm18Bw-8yw5J"},    // picture type
      {"ptui_checkVC('1','4GJSgm18Bw-8yw5J');", "4GJSgm18Bw-8yw5J"},
      {"ptui_checkVC('0','ABCDEFG', '\\x00');", "ABCDEFG"},  // long code, flag 0
      {"ptui_checkVC('1','ABCD', '\\x00');", std::nullopt},  // short value: retry
      {"ptui_checkVC('2','','');", std::nullopt},
      {"", std::nullopt},
      {"<html>bad gateway</html>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(SignIn::read_check_reply(c.reply), c.answer);
  }
}

TEST_F(SignInTest, CheckRetriesAndGivesUpWithUnknownError) {
  // Answers that are no check reply are asked again; a check that gets no answer at all is the
  // unreachable server's case.
  WebResult empty;
  // Successful 200 responses with an empty body, not transport failures.
  empty.ok = true;
  empty.status = 200;
  // Three empty answers, then a valid one: SignIn keeps asking until it reads a code, which makes
  // four /check requests.
  web_.answer_in_turn("/check", {empty, empty, empty, reply(kCheckNoPicture)});
  ASSERT_TRUE(make().sign_in("10001", "secret", "", 1));
  EXPECT_EQ(web_.count("/check"), 4);

  web_.forget_requests();
  // Clears the flag the first run set, so the second attempt starts signed out.
  session_.set_signed_in(false);
  // A flag-1 reply whose value read_check_reply refuses is now given every time, so SignIn uses up
  // all its attempts.
  web_.answer("/check", "ptui_checkVC('1','ABC');");
  EXPECT_FALSE(make().sign_in("10001", "secret", "", 1));
  // Twenty requests in all before it gives up, with no login sent and no picture fetched.
  EXPECT_EQ(web_.count("/check"), 20);
  EXPECT_EQ(web_.count("/login?"), 0);
  EXPECT_TRUE(web_.file_reads().empty());
  EXPECT_EQ(messages_utf8(), std::vector<std::string>{"未知错误！"});
  EXPECT_FALSE(prompt_.busy());
}

// A picture-type check makes SignIn fetch /getimage; the prompt asks once for a new picture, so
// there are two fetches, each with fresh random digits after r=0.
TEST_F(SignInTest, PictureCodeSentAsTypedAndDigestedUpperCased) {
  web_.answer("/check", kCheckPicture);
  prompt_.give_verify_code("xy7q");
  prompt_.ask_for_new_pictures(1);
  ASSERT_TRUE(make().sign_in("10001", "secret", "", 1));
  ASSERT_EQ(web_.file_reads().size(), 2u);
  for (const auto& url : web_.file_reads()) {
    EXPECT_EQ(url.rfind("http://sim.test:8080/getimage?aid=1003903&r=0.", 0), 0u) << url;
    EXPECT_NE(url.find("&uin=10001&vc_type=4GJSgm18Bw-8yw5J"), std::string::npos) << url;
  }
  EXPECT_NE(web_.file_reads()[0], web_.file_reads()[1]);  // fresh random digits
  EXPECT_EQ(prompt_.pictures().size(), 2u);
  const auto query = web_.last("/login?")->query();
  // The code goes out exactly as typed, lower case included, but the digest is built from its
  // upper-cased form.
  EXPECT_EQ(query_value(query, "verifycode"), "xy7q");
  EXPECT_EQ(query_value(query, "p"), expected_digest("secret", "XY7Q"));
}

// Characters that would start a new parameter or a fragment are percent-encoded in verifycode,
// while the digest still hashes the raw text upper-cased.
TEST_F(SignInTest, TypedCodeCannotChangeTheQuery) {
  web_.answer("/check", kCheckPicture);
  prompt_.give_verify_code("a&p=1#");
  ASSERT_TRUE(make().sign_in("10001", "secret", "", 1));
  const auto query = web_.last("/login?")->query();
  EXPECT_EQ(query_value(query, "verifycode"), "a%26p%3D1%23");
  EXPECT_EQ(query_value(query, "p"), expected_digest("secret", "A&P=1#"));
}

// The prompt is given no code here, so SignIn ends with failure Cancelled, sends no login and
// leaves the session signed out.
TEST_F(SignInTest, ClosingTheVerifyWindowEndsTheAttempt) {
  web_.answer("/check", kCheckPicture);
  SignIn sign_in = make();
  EXPECT_FALSE(sign_in.sign_in("10001", "secret", "", 1));
  EXPECT_EQ(sign_in.failure(), SignInFailure::Cancelled);
  EXPECT_EQ(web_.count("/login?"), 0);
  EXPECT_FALSE(session_.signed_in());
}

// password_digest must keep only the low byte of each UTF-16 unit before hashing. Example: 密码 is
// U+5BC6 U+7801, giving bytes C6 01; ü is U+00FC and keeps FC; ASCII is unchanged. The code is
// upper-cased, so ab1c hashes as AB1C.
TEST_F(SignInTest, PasswordDigestFromFirstPrinciples) {
  struct Case {
    const char* password_utf8;
    std::string script_bytes;  // one byte per UTF-16 unit: its low 8 bits
    const char* code;
    const char* code_upper;
  };
  const Case cases[] = {
      {"secret", "secret", "!IJG", "!IJG"},
      {"secret", "secret", "ab1c", "AB1C"},
      {"密码", "\xC6\x01", "!ABC", "!ABC"},  // U+5BC6 U+7801
      {"pa密ü1",
       std::string("pa\xC6\xFC"
                   "1"),
       "zz", "ZZ"},  // U+00FC keeps its byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password_utf8);
    EXPECT_EQ(SignIn::password_digest(gbk(c.password_utf8), c.code),
              expected_digest(c.script_bytes, c.code_upper));
  }
}

// login_result_message reads the leading decimal digits of ptuiCB's first argument and maps that
// number to a message; the text in the fifth argument does not choose it. 0 gives an empty
// message. 13, no leading digit, an empty argument, a 20-digit value and an empty reply all give
// the unknown-error text.
TEST_F(SignInTest, LoginResultMessages) {
  struct Case {
    std::string reply_utf8;
    const char* message;
  };
  const Case cases[] = {
      {kLoginOk, ""},
      {"ptuiCB('1','0','','0','x', '1');", "系统繁忙，请稍后再试！"},
      {"ptuiCB('5','0','','0','x', '1');", "系统繁忙，请稍后再试！"},
      {"ptuiCB('7','0','','0','x', '1');", "系统繁忙，请稍后再试！"},
      {"ptuiCB('2','0','','0','x', '1');", "已经过期的QQ号！"},
      {"ptuiCB('3','0','','0','您输入的帐号或密码不正确，请重新输入。', '1');", "密码错误！"},
      {"ptuiCB('4','0','','0','您输入的验证码不正确，请重新输入。', '1');", "验证码错误！"},
      {"ptuiCB('6','0','','0','x', '1');", "密码错误，如果你刚才修改过密码，请稍后再登录！"},
      {"ptuiCB('8','0','','0','x', '1');", "您的IP错误次数太多，请稍后再试！"},
      {"ptuiCB('16','0','','0','x', '1');", "您的IP错误次数太多，请稍后再试！"},
      {"ptuiCB('9','0','','0','x', '1');", "QQ号输入错误！"},
      {"ptuiCB('10','0','','0','x', '1');", "QQ号输入错误！"},
      {"ptuiCB('11','0','','0','x', '1');", "QQ号输入错误！"},
      {"ptuiCB('12','0','','0','x', '1');", "QQ号已过期！"},
      {"ptuiCB('13','0','','0','x', '1');", "未知错误！"},
      {"ptuiCB('3x','0','','0','x', '1');", "密码错误！"},  // reading stops at a non-digit
      {"ptuiCB('x0','0');", "未知错误！"},                  // no leading digit
      {"ptuiCB('','0');", "未知错误！"},
      {"ptuiCB('99999999999999999999','0');", "未知错误！"},
      {"", "未知错误！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply_utf8);
    EXPECT_EQ(gbk_to_utf8(SignIn::login_result_message(gbk(c.reply_utf8.c_str()))), c.message);
  }
}

// A nonzero login result shows only its message and stops before /channel/login2; busy() must be
// false on this failure path too.
TEST_F(SignInTest, FailedLoginShowsItsMessageAndStops) {
  web_.answer("/login", "ptuiCB('3','0','','0','bad', '10001');");
  EXPECT_FALSE(make().sign_in("10001", "wrong", "", 1));
  EXPECT_EQ(messages_utf8(), std::vector<std::string>{"密码错误！"});
  EXPECT_EQ(web_.count("/channel/login2"), 0);
  EXPECT_FALSE(session_.signed_in());
  EXPECT_FALSE(prompt_.busy());
}

// The name match ignores case but needs the whole name, so superptwebqq is passed over; an absent
// or empty cookie gives an empty string.
TEST_F(SignInTest, PtwebqqCookieWhereverItStands) {
  struct Case {
    const char* cookies;
    const char* value;
  };
  const Case cases[] = {
      {"ptisp=ctc; ptwebqq=abc", "abc"},
      {"ptwebqq=abc; uin=o10001; skey=@x", "abc"},
      {"a=1; PTWEBQQ=abc; b=2", "abc"},
      {"superptwebqq=no; ptwebqq=yes", "yes"},
      {"ptwebqq=; b=2", ""},
      {"a=1; b=2", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookies);
    EXPECT_EQ(SignIn::ptwebqq_from_cookies(c.cookies), c.value);
  }
}

// Each reply is not a success or lacks vfwebqq, psessionid or both. Every one must fail with the
// unknown-error message and leave vfwebqq out of the session.
TEST_F(SignInTest, ChannelLoginWithoutBothTokensFails) {
  const char* replies[] = {
      "",
      R"({"retcode":103,"errmsg":""})",
      R"({"retcode":0,"result":{"vfwebqq":"VF"}})",
      R"({"retcode":0,"result":{"psessionid":"PS"}})",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    prompt_.forget_what_was_said();
    web_.answer("/channel/login2", reply);
    EXPECT_FALSE(make().sign_in("10001", "secret", "", 1));
    EXPECT_FALSE(session_.signed_in());
    EXPECT_EQ(messages_utf8(), std::vector<std::string>{"未知错误！"});
    EXPECT_TRUE(session_.snapshot().vfwebqq.empty());
  }
}

// All 400 draws must be 7 or 8 decimal digits long, and each length must turn up at least once.
TEST(ClientId, SevenOrEightDigits) {
  bool seen_seven = false;
  bool seen_eight = false;
  for (int i = 0; i < 400; ++i) {
    const std::string id = SignIn::new_clientid();
    ASSERT_TRUE(id.size() == 7 || id.size() == 8) << id;
    ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    seen_seven |= id.size() == 7;
    seen_eight |= id.size() == 8;
  }
  EXPECT_TRUE(seen_seven && seen_eight);
}

}  // namespace
}  // namespace novrel
