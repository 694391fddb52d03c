/*
 * Signs an account in. It checks the typed account and password, then asks the login server's
 * check for a verify answer. When the answer calls for it, the operator reads a picture code; the
 * hashed password is then sent with the code, and the channel login finishes the chain. sign_in
 * and sign_in_again both reset the attempt state and go through run_chain, which first stores the
 * uin in the shared SessionState because the picture and login URLs read it from there. failure_
 * records why an attempt ended, for the caller. The password is held in password_ only for the
 * length of the chain and is wiped at its end.
 */
#include "core/session/sign_in.h"

#include <cstdint>

#include "core/session/channel_login.h"
#include "core/text/search.h"
#include "core/text/charset.h"
#include "core/common/random.h"
#include "core/digest/digest.h"
#include "core/web/url_codec.h"
#include "core/text/gbk.h"

namespace novrel {
namespace {

// A check reply that cannot be read is asked for again, up to this many times. A transport failure
// ends the loop at once.
constexpr int kCheckAttempts = 20;
// A check that gets no answer in this time is taken as a server out of reach.
constexpr int kCheckTimeoutSeconds = 15;

const std::string& unknown_error() {
  static const std::string text = utf8_to_gbk("未知错误！");
  return text;
}

// The code points of UTF-8 text, split into UTF-16 code units.
std::u16string utf16_units(std::string_view utf8) {
  std::u16string units;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte decides how many continuation bytes follow: 0xF0 and up takes 3, 0xE0 takes 2,
    // 0xC0 takes 1. Any lower byte, including a stray continuation byte, becomes a unit by itself.
    // Example: "€" is E2 82 AC; the code starts at 0x2, becomes 0x82, then 0x20AC.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::uint32_t code = extra == 3   ? lead & 0x07u
                         : extra == 2 ? lead & 0x0Fu
                         : extra == 1 ? lead & 0x1Fu
                                      : lead;
    ++i;
    // The loop stops at the end of the text, so a truncated sequence yields the bits gathered so
    // far.
    for (; extra > 0 && i < utf8.size(); --extra, ++i) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3Fu);
    }
    // Code points above U+FFFF become a surrogate pair. Example: U+1F600 minus 0x10000 is 0xF600,
    // which gives 0xD83D and 0xDE00.
    if (code > 0xFFFF) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
  }
  return units;
}

// One byte per UTF-16 unit of the GBK text: the unit's low 8 bits, as the login page's
// script saw a string. Letters a-z become capitals first when `upper_case` is set.
std::string low_bytes(std::string_view gbk, bool upper_case) {
  std::string bytes;
  // Example: "中" is U+4E2D and contributes the single byte 0x2D. ASCII passes through unchanged.
  for (char16_t unit : utf16_units(gbk_to_utf8(gbk))) {
    if (upper_case && unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 0x20);
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

// The typed code as it goes into the query: written as typed, except characters that would
// change the query's structure (and non-ASCII ones), which are percent-encoded.
std::string code_for_query(std::string_view code) {
  static constexpr std::string_view kKept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!-_.~*'()";
  std::string text;
  std::size_t i = 0;
  while (i < code.size()) {
    // The code is walked one GBK character at a time, so a two-byte character is encoded as a
    // whole.
    const std::size_t length = gbk_char_length(code, i);
    const std::string_view piece = code.substr(i, length);
    // Only single-byte characters listed in kKept stay as typed. A space or '&' goes through
    // url_encode.
    text += length == 1 && kKept.find(piece[0]) != std::string_view::npos ? std::string(piece)
                                                                          : url_encode(piece);
    i += length;
  }
  return text;
}

const std::string& webqq_login_tail_before_u1() {
  static const std::string text = "&webqq_type=10&remember_uin=1&login2qq=1&aid=1003903&u1=";
  return text;
}

// What a failed login reply means for trying again: busy servers and too many attempts from
// this address pass; everything else (password, code, account) stays refused.
SignInFailure login_failure(std::string_view reply) {
  // Only the leading digits of the first quoted value count, capped at 6, so std::stoi stays
  // within int. Example: "ptuiCB('4'," gives 4, which is Refused.
  const std::string code_text = text_between(reply, "ptuiCB('", "'");
  std::size_t digits = 0;
  while (digits < code_text.size() && digits < 6 && code_text[digits] >= '0' &&
         code_text[digits] <= '9') {
    ++digits;
  }
  if (digits == 0) return SignInFailure::Busy;  // no result code: not a usable reply
  switch (std::stoi(code_text.substr(0, digits))) {
    case 1:
    case 5:
    case 7:
    case 8:
    case 16:
      // These are the codes that login_result_message reports as busy servers or as too many
      // attempts from this IP.
      return SignInFailure::Busy;
    default:
      return SignInFailure::Refused;
  }
}

}  // namespace

SignIn::SignIn(Services& services, OperatorPrompt& prompt, WorkingFolder folder)
    : services_(services), prompt_(prompt), folder_(std::move(folder)) {}

SignIn::SignIn(Services& services, OperatorPrompt& prompt)
    : services_(services), prompt_(prompt) {}

// Returns the GBK message for the first problem found, or empty when both fields pass. An account
// shorter than 5 bytes is rejected before any request is made.
std::string SignIn::input_problem(std::string_view account, std::string_view password) {
  if (account.empty() && password.empty()) return utf8_to_gbk("请输入帐号密码！");
  if (account.empty()) return utf8_to_gbk("请输入帐号！");
  if (password.empty()) return utf8_to_gbk("请输入密码！");
  if (account.size() < 5) return utf8_to_gbk("帐号错误！");
  return {};
}

bool SignIn::sign_in(const std::string& account_text, const std::string& password_text,
                     const std::string& notes_text, int status_index) {
  start_attempt();
  const std::string account = trim_spaces(account_text);
  SecretText password(trim_spaces(password_text));
  // The check runs on the trimmed texts, so a password of spaces only counts as empty.
  if (const std::string problem = input_problem(account, password.get()); !problem.empty()) {
    failure_ = SignInFailure::Refused;
    prompt_.show_message(problem);
    return false;
  }
  // The account and notes are written before the chain runs, so they stay saved even when the
  // sign-in fails.
  if (folder_) {
    folder_->write_saved_account(account);
    folder_->write_notes(notes_text);
  }
  const bool signed_in = run_chain(account, password.get(), status_index);
  // Kept in memory for the robot's own sign-ins after the server ended the session.
  if (signed_in) services_.session.credentials().keep(account, password.get());
  return signed_in;
}

// Unlike sign_in, this takes the texts as given: there is no trimming, no input check and no write
// to the working folder.
bool SignIn::sign_in_again(const std::string& account, const std::string& password,
                           int status_index) {
  start_attempt();
  return run_chain(account, password, status_index);
}

bool SignIn::run_chain(const std::string& account, const std::string& password,
                       int status_index) {
  // The uin goes into the session first, because verify_picture_url and login_url read it from a
  // snapshot.
  services_.session.update([&](SessionValues& session) { session.uin = account; });
  password_ = password;
  prompt_.set_busy(true);
  bool signed_in = false;
  // check_verify returns nothing in two cases. After a transport failure, failure_ is already
  // Unreachable; after kCheckAttempts unreadable replies, failure_ is still None.
  if (const auto answer = check_verify(account)) {
    signed_in = continue_sign_in(*answer, status_index);
  } else {
    if (failure_ == SignInFailure::Unreachable) {
      fail_with(unreachable_message());
    } else {
      failure_ = SignInFailure::Busy;  // answers, but none the chain could go on with
      fail_with(unknown_error());
    }
  }
  // The password is wiped whatever the outcome; only login_with_code reads password_, and only
  // within this chain.
  wipe(password_);
  // On success the busy state is left on.
  if (!signed_in) prompt_.set_busy(false);
  return signed_in;
}

std::optional<std::string> SignIn::read_check_reply(std::string_view reply) {
  // A reply shorter than 15 bytes has no flag byte, so it is treated as unreadable.
  if (reply.size() < 15) return std::nullopt;
  // The flag is byte 14. The value is the text between the first "','" and the next quote.
  const char flag = reply[14];
  std::string value;
  const std::size_t front = find_text(reply, "','");
  if (front != std::string_view::npos) {
    const std::size_t start = front + 3;
    const std::size_t end = find_text(reply, "'", start);
    if (end != std::string_view::npos) value = std::string(reply.substr(start, end - start));
  }
  // With flag '0' the value is returned as found, even when empty. Any other flag needs a value
  // longer than 4 characters. Example: flag '1' with a 4-character value gives nothing, and the
  // check is asked again.
  if (flag == '0') return value;
  if (value.size() > 4) return value;
  return std::nullopt;
}

std::optional<std::string> SignIn::check_verify(const std::string& uin) {
  for (int attempt = 0; attempt < kCheckAttempts; ++attempt) {
    WebRequest request;
    request.url = services_.servers.url(
        ServerKind::Login, "/check?uin=" + uin + "&appid=1003903&r=0." + random_digits());
    request.timeout_seconds = kCheckTimeoutSeconds;
    request.abort_signal = abort_;
    const WebResult result = services_.web.access(request);
    if (!result.ok) {
      // Trying again at once would only fail the same way: the caller decides when.
      unreachable(result);
      return std::nullopt;
    }
    // An unreadable answer falls through to another attempt.
    if (auto answer = read_check_reply(result.body)) return answer;
  }
  return std::nullopt;
}

std::string SignIn::new_clientid() {
  const int count = random_int(7, 8);
  std::string digits;
  // Each of the 7 or 8 digits is drawn separately.
  for (int i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + random_int(0, 9)));
  return digits;
}

std::string SignIn::verify_picture_url() const {
  const SessionValues values = services_.session.snapshot();
  return services_.servers.url(ServerKind::VerifyImage, "/getimage?aid=1003903&r=0." +
                                                            random_digits() + "&uin=" + values.uin +
                                                            "&vc_type=" + values.verify_token);
}

bool SignIn::continue_sign_in(const std::string& answer, int status_index) {
  // A new clientid and the check's answer are stored under one lock, so a snapshot never holds one
  // without the other.
  services_.session.update([&](SessionValues& session) {
    session.clientid = new_clientid();
    session.verify_token = answer;
  });
  // An answer shorter than 5 characters is used as the verify code directly. A longer one is a
  // picture type, and the operator must read a picture. Example: a 4-character answer goes
  // straight to login.
  if (answer.size() < 5) return login_with_code(answer, status_index);

  // Busy is cleared while the operator answers the picture question.
  prompt_.set_busy(false);
  const std::string picture = services_.web.read_file(verify_picture_url());
  std::string code;
  // Each refetch builds a new URL with a new r value.
  const auto refetch = [this] { return services_.web.read_file(verify_picture_url()); };
  if (!prompt_.ask_verify_code(picture, refetch, code)) {
    // Cancelling shows no message; failure_ alone tells the caller what happened.
    failure_ = SignInFailure::Cancelled;
    return false;
  }
  return login_with_code(code, status_index);
}

std::string SignIn::password_hash3(std::string_view password) {
  // Takes the MD5 of the password's low bytes, then the MD5 of those 16 raw bytes, and writes the
  // result as 32 upper-case hex characters.
  const std::string once = md5_raw(low_bytes(password, false));
  return md5_hex_upper(md5_raw(once));
}

std::string SignIn::password_digest(std::string_view password, std::string_view code) {
  // The 32-character hex text is joined with the upper-cased code's low bytes and hashed again, so
  // the digest differs with each code.
  return md5_hex_upper(password_hash3(password) + low_bytes(code, true));
}

std::string SignIn::login_url(const std::string& digest, const std::string& code) const {
  const SessionValues values = services_.session.snapshot();
  // Only the code is escaped here. The u1 value added below is written already percent-encoded.
  std::string query =
      "/login?u=" + values.uin + "&p=" + digest + "&verifycode=" + code_for_query(code);
  query += webqq_login_tail_before_u1();
  query += "http%3A%2F%2F";
  // host_name strips the WebClient host's port, so only the name goes into u1.
  query += services_.servers.host_name(ServerKind::WebClient);
  query += "%2Floginproxy.html%3Flogin2qq%3D1%26webqq_type%3D10";
  query +=
      "&h=1&ptredirect=0&ptlang=2052&from_ui=1&pttype=1&dumy=&fp=loginerroralert"
      "&mibao_css=m_webqq";
  return services_.servers.url(ServerKind::Login, query);
}

bool SignIn::login_with_code(const std::string& code, int status_index) {
  prompt_.set_busy(true);
  const std::string digest = password_digest(password_, code);
  services_.session.update([&](SessionValues& session) { session.login_pass = digest; });

  WebRequest request;
  request.url = login_url(digest, code);
  request.abort_signal = abort_;
  const WebResult result = services_.web.access(request);
  if (!result.ok) {
    unreachable(result);
    fail_with(unreachable_message());
    return false;
  }
  // The body is converted to GBK before the result code is read and any message is shown.
  const std::string reply = convert_charset(result.body, "UTF-8", "GBK");
  // Busy is cleared before login_result may show a message, and is set again only when the login
  // passed.
  prompt_.set_busy(false);
  if (!login_result(reply)) {
    failure_ = login_failure(reply);
    return false;
  }

  prompt_.set_busy(true);
  // ptwebqq comes from this reply's cookies. It must be in the session before the channel login
  // runs.
  services_.session.update(
      [&](SessionValues& session) { session.ptwebqq = ptwebqq_from_cookies(result.cookies); });
  return channel_login(status_index);
}

std::string SignIn::login_result_message(std::string_view reply) {
  const std::string code_text = text_between(reply, "ptuiCB('", "'");
  std::size_t digits = 0;
  // Unlike login_failure, the whole run of digits is counted here.
  while (digits < code_text.size() && code_text[digits] >= '0' && code_text[digits] <= '9') {
    ++digits;
  }
  // No digits, or more than 6, gives the unknown-error text. The limit of 6 also keeps std::stoi
  // from overflowing.
  if (digits == 0 || digits > 6) return unknown_error();
  const int code = std::stoi(code_text.substr(0, digits));
  switch (code) {
    case 0:
      // Code 0 means success and is reported as an empty message.
      return {};
    case 1:
    case 5:
    case 7:
      return utf8_to_gbk("系统繁忙，请稍后再试！");
    case 2:
      return utf8_to_gbk("已经过期的QQ号！");
    case 3:
      return utf8_to_gbk("密码错误！");
    case 4:
      return utf8_to_gbk("验证码错误！");
    case 6:
      return utf8_to_gbk("密码错误，如果你刚才修改过密码，请稍后再登录！");
    case 8:
    case 16:
      return utf8_to_gbk("您的IP错误次数太多，请稍后再试！");
    case 9:
    case 10:
    case 11:
      return utf8_to_gbk("QQ号输入错误！");
    case 12:
      return utf8_to_gbk("QQ号已过期！");
    default:
      return unknown_error();
  }
}

bool SignIn::login_result(std::string_view reply) {
  const std::string message = login_result_message(reply);
  if (message.empty()) return true;
  prompt_.show_message(message);
  return false;
}

std::string SignIn::ptwebqq_from_cookies(std::string_view cookies) {
  std::string value;
  // Each ';'-separated piece loses its leading spaces, and its name loses trailing spaces.
  for (const std::string& piece : split_text(cookies, ";")) {
    std::string_view pair = piece;
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = pair.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // A size of 7 plus a match at offset 0 means the name equals "ptwebqq" exactly. A later match
    // overwrites an earlier one; an absent cookie gives an empty string.
    if (name.size() == 7 && find_text(name, "ptwebqq") == 0) {
      value = std::string(pair.substr(equals + 1));
    }
  }
  return value;
}

bool SignIn::channel_login(int status_index) {
  // Refused and NoAnswer both show the unknown-error text; only failure_ tells them apart.
  switch (log_in_to_channel(services_, status_index, abort_)) {
    case ChannelLoginOutcome::LoggedIn:
      return true;
    case ChannelLoginOutcome::Refused:
      failure_ = SignInFailure::Refused;
      break;
    case ChannelLoginOutcome::NoAnswer:
      failure_ = SignInFailure::Busy;
      break;
  }
  fail_with(unknown_error());
  return false;
}

void SignIn::start_attempt() {
  // This clears what the previous attempt left, so failure_ and the reason describe this attempt
  // alone.
  failure_ = SignInFailure::None;
  unreachable_reason_.clear();
}

void SignIn::unreachable(const WebResult& result) {
  failure_ = SignInFailure::Unreachable;
  // An empty transport error still leaves a reason to append to the unreachable message.
  unreachable_reason_ = result.error.empty() ? "no answer" : result.error;
}

std::string SignIn::unreachable_message() const {
  return utf8_to_gbk("无法连接服务器：") + unreachable_reason_;
}

void SignIn::fail_with(const std::string& message) {
  // Busy is cleared first, then the message is shown.
  prompt_.set_busy(false);
  prompt_.show_message(message);
}

}  // namespace novrel
