// The sign-in chain: verify-code check, optional picture code, login with the password
// digest, channel login. It talks to the operator only through OperatorPrompt, so the
// desktop windows and the headless runner drive the same code. All texts are GBK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/operator_prompt.h"
#include "core/session/account_files.h"
#include "core/session/services.h"

namespace novrel {

// Why the last attempt failed.
enum class SignInFailure {
  None,
  // A server gave no answer at all (connection refused, time-out, unknown host): worth
  // trying again later. unreachable_message() says why.
  Unreachable,
  // The servers answered but could not sign in now: busy, too many attempts from this
  // address, no usable check answer in 20 tries, a channel login without a session.
  Busy,
  Refused,    // the input, account, password or code was refused: trying again will not help
  Cancelled,  // nobody gave the picture code (the verify-code window closed)
};

class SignIn {
 public:
  SignIn(Services& services, OperatorPrompt& prompt, WorkingFolder folder);
  // For signing in again while the robot runs (sign_in_again): no files are written.
  SignIn(Services& services, OperatorPrompt& prompt);

  // The login button. Trims the account and the password (ASCII and full-width spaces),
  // checks them, stores the account and the notes, and runs the chain with the status of
  // `status_index`. True once the channel login succeeded.
  bool sign_in(const std::string& account_text, const std::string& password_text,
               const std::string& notes_text, int status_index);

  // The chain again with the account and password of the last successful sign-in, by the
  // robot itself: nothing is checked or stored, the messages go to the prompt as usual.
  bool sign_in_again(const std::string& account, const std::string& password, int status_index);
  // Why the last sign_in or sign_in_again failed (None after a success).
  SignInFailure failure() const { return failure_; }
  // Every request of the chain carries `abort` (the program's end); set before signing in.
  void set_abort_signal(AbortSignal* abort) { abort_ = abort; }

  // The message of the input checks for already trimmed texts; empty when they pass.
  static std::string input_problem(std::string_view account, std::string_view password);

  // Up to 20 checks with the login server, each given 15 s. The code that needs no picture,
  // or the type of the picture code; nothing when no attempt got a usable answer, or at once
  // when one got no answer at all (failure() Unreachable).
  std::optional<std::string> check_verify(const std::string& uin);
  // Reads one check reply: the answer, or nothing when the check must be tried again.
  static std::optional<std::string> read_check_reply(std::string_view reply);

  // 7 or 8 random decimal digits.
  static std::string new_clientid();

  // A new clientid, the answer kept as verify_token, then the login at once or through the
  // operator's picture code.
  bool continue_sign_in(const std::string& answer, int status_index);

  // The digest sent as "p": MD5 three times over the password's bytes (the low byte of each
  // UTF-16 unit), upper-case hex, then the MD5 of that text followed by the upper-cased code.
  static std::string password_digest(std::string_view password, std::string_view code);
  // The first step alone (md5_3): the upper-case hex of MD5(MD5(MD5(bytes))).
  static std::string password_hash3(std::string_view password);

  // The login request with `code` (sent as typed), its result and the channel login.
  bool login_with_code(const std::string& code, int status_index);

  // The message for a login reply; empty for success. A reply without a leading digit in its
  // result code is an unknown error.
  static std::string login_result_message(std::string_view reply);
  // Shows the message of a failed login reply; true for success.
  bool login_result(std::string_view reply);

  // The value of the ptwebqq cookie in a received cookie text ("a=1; ptwebqq=x; b=2").
  static std::string ptwebqq_from_cookies(std::string_view cookies);

  // The channel login during sign-in; shows "未知错误！" when it does not count.
  bool channel_login(int status_index);

  // "无法连接服务器：" and the reason (GBK), as shown for an Unreachable failure.
  std::string unreachable_message() const;

  // The address of the verify-code picture (fresh random digits on every call).
  std::string verify_picture_url() const;

 private:
  std::string login_url(const std::string& digest, const std::string& code) const;
  void fail_with(const std::string& message);
  bool run_chain(const std::string& account, const std::string& password, int status_index);
  void start_attempt();
  void unreachable(const WebResult& result);

  Services& services_;
  OperatorPrompt& prompt_;
  std::optional<WorkingFolder> folder_;
  AbortSignal* abort_ = nullptr;
  SignInFailure failure_ = SignInFailure::None;
  std::string password_;  // the typed password of the current attempt, never stored
  std::string unreachable_reason_;  // with Unreachable: why the server gave no answer
};

}  // namespace novrel
