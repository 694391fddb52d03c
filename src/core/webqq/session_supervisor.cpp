/*
 * Brings a lost channel session back. recover() keeps retrying the channel login with a growing
 * wait. When the channel refuses, it runs a full sign-in with the stored credentials through an
 * UnattendedPrompt that shows no dialogs. sign_in_again sorts the sign-in's failure into trying
 * later or giving up, and recover turns giving up into the channel_offline flag and a GBK reason.
 */
#include "core/webqq/session_supervisor.h"

#include "core/common/backoff.h"
#include "core/session/channel_login.h"
#include "core/session/sign_in.h"
#include "core/text/charset.h"

namespace novrel {
namespace {

// The operator of a sign-in the robot makes by itself: nothing pops up; the last message is
// kept as the reason of a failure, and only the picture code goes to the real operator.
class UnattendedPrompt final : public OperatorPrompt {
 public:
  explicit UnattendedPrompt(OperatorPrompt* real) : real_(real) {}

  void show_message(const std::string& text) override { last_message = text; }
  // Every question the sign-in would put to the operator is answered no; a picture code goes to
  // the real prompt only when one was set.
  bool confirm(const std::string&) override { return false; }
  bool ask_verify_code(const std::string& picture, const std::function<std::string()>& refetch,
                       std::string& code) override {
    return real_ != nullptr && real_->ask_verify_code(picture, refetch, code);
  }
  void set_busy(bool) override {}

  std::string last_message;

 private:
  OperatorPrompt* real_;
};

}  // namespace

bool SessionSupervisor::recover(std::string& reason) {
  // The reason is cleared so that an empty reason means the loop ended without giving up.
  reason.clear();
  SessionState& session = services_.session;
  AbortSignal& abort = session.shutdown_signal();
  Backoff backoff(kFirstWait, kLongestWait);
  for (;;) {
    // This check runs before each attempt, so a shutdown or the operator going offline during a
    // wait stops the retries.
    if (session.shutting_down() || session.channel_offline()) return false;
    Attempt attempt = Attempt::TryLater;
    switch (log_in_to_channel(services_, session.status_index(), &abort)) {
      case ChannelLoginOutcome::LoggedIn:
        return true;
      case ChannelLoginOutcome::Refused:
        attempt = sign_in_again(reason);
        break;
      case ChannelLoginOutcome::NoAnswer:
        break;
    }
    if (attempt == Attempt::Online) return true;
    if (attempt == Attempt::GiveUp) {
      // During shutdown the failure is not recorded as going offline.
      if (!session.shutting_down()) session.set_channel_offline(true);
      return false;
    }
    // When sleep_for returns false, recovery ends with false and an empty reason.
    if (!session.sleep_for(backoff.next())) return false;
  }
}

SessionSupervisor::Attempt SessionSupervisor::sign_in_again(std::string& reason) {
  SecretText account;
  SecretText password;
  // Without stored credentials there is nothing to sign in with, so waiting cannot help.
  if (!services_.session.credentials().copy(account, password)) {
    reason = utf8_to_gbk("登录已失效，请重新登录");
    return Attempt::GiveUp;
  }
  // The prompt lives only for this call; its last_message is read after the flow fails.
  UnattendedPrompt prompt(prompt_);
  SignIn flow(services_, prompt);
  flow.set_abort_signal(&services_.session.shutdown_signal());
  if (flow.sign_in_again(account.get(), password.get(), services_.session.status_index())) {
    return Attempt::Online;
  }
  // Transient failures go back to the backoff loop. A missing picture code gives up, and so does a
  // refusal, which reports the sign-in's last message when there was one.
  switch (flow.failure()) {
    case SignInFailure::Unreachable:
    case SignInFailure::Busy:
    case SignInFailure::None:
      return Attempt::TryLater;
    case SignInFailure::Cancelled:
      reason = utf8_to_gbk("需要验证码才能重新登录");
      return Attempt::GiveUp;
    case SignInFailure::Refused:
      break;
  }
  reason = prompt.last_message.empty() ? utf8_to_gbk("重新登录失败") : prompt.last_message;
  return Attempt::GiveUp;
}

}  // namespace novrel
