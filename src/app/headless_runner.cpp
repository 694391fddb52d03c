#include "app/headless_runner.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/headless_prompt.h"
#include "app/stop_watchdog.h"
#include "core/common/backoff.h"
#include "core/onebot/onebot_config.h"
#include "core/onebot/onebot_pictures.h"
#include "core/session/presence.h"
#include "core/session/sign_in.h"
#include "core/session/status_names.h"
#include "core/text/charset.h"
#include "core/web/web_engine.h"

namespace novrel {

void HeadlessRunner::say(const std::string& line) {
  std::lock_guard lock(*messages_mutex_);
  messages_ << line << std::endl;
}

bool HeadlessRunner::sign_in() {
  std::string password;
  if (!read_input_line(input_, password)) {
    say("No password on standard input.");
    return false;
  }
  std::string password_gbk = utf8_to_gbk(password);
  password.assign(password.size(), '\0');
  const bool signed_in = sign_in_once(password_gbk) == SignInOutcome::SignedIn;
  password_gbk.assign(password_gbk.size(), '\0');
  return signed_in;
}

namespace {

bool same_place(const onebot::ConnectionOptions& a, const onebot::ConnectionOptions& b) {
  return a.mode == b.mode && a.host == b.host && a.port == b.port &&
         (a.mode == onebot::LinkMode::Reverse || a.path == b.path);
}

// The operator of the robot's own sign-in while the run goes on, called on the poll thread:
// messages as lines under the runner's lock, a picture code as at the start. A code that cannot
// be given ends the run as it would at the start: kExitCodeNeeded when nobody can type,
// kExitRefused when the typed input ended.
class RunningPrompt final : public OperatorPrompt {
 public:
  RunningPrompt(std::istream& input, std::ostream& messages, std::filesystem::path picture_file,
                bool input_is_terminal, std::shared_ptr<std::mutex> messages_mutex,
                StopSignal& stop)
      : prompt_(input, messages, std::move(picture_file), input_is_terminal),
        input_is_terminal_(input_is_terminal),
        messages_mutex_(std::move(messages_mutex)),
        stop_(stop) {}

  void show_message(const std::string& text) override {
    std::lock_guard lock(*messages_mutex_);
    prompt_.show_message(text);
  }
  bool confirm(const std::string& text) override {
    std::lock_guard lock(*messages_mutex_);
    return prompt_.confirm(text);
  }
  // Not under the lock: reading a typed code may take long.
  bool ask_verify_code(const std::string& picture, const std::function<std::string()>& refetch,
                       std::string& code) override {
    if (prompt_.ask_verify_code(picture, refetch, code)) return true;
    stop_.end(input_is_terminal_ ? kExitRefused : kExitCodeNeeded);
    return false;
  }
  void set_busy(bool) override {}

 private:
  HeadlessPrompt prompt_;
  const bool input_is_terminal_;
  std::shared_ptr<std::mutex> messages_mutex_;
  StopSignal& stop_;
};

}  // namespace

HeadlessRunner::SignInOutcome HeadlessRunner::sign_in_once(const std::string& password) {
  HeadlessPrompt prompt(input_, messages_, records_.folder.root() / "verify.png",
                        input_is_terminal_);
  SignIn flow(records_.services, prompt, records_.folder);
  const bool signed_in = flow.sign_in(utf8_to_gbk(records_.options.qq), password,
                                      records_.notes_text, status_index(records_.options.status));
  if (signed_in) return SignInOutcome::SignedIn;
  if (flow.failure() == SignInFailure::Cancelled) {
    say("No picture code given.");
    // On a terminal the operator ended the input: refused like a closed window.
    return input_is_terminal_ ? SignInOutcome::Refused : SignInOutcome::CodeNeeded;
  }
  return flow.failure() == SignInFailure::Unreachable ? SignInOutcome::Unreachable
                                                     : SignInOutcome::Refused;
}

HeadlessRunner::SignInOutcome HeadlessRunner::sign_in_with_retries() {
  std::string password;
  if (!read_input_line(input_, password)) {
    say("No password on standard input.");
    return SignInOutcome::Refused;
  }
  std::string password_gbk = utf8_to_gbk(password);
  password.assign(password.size(), '\0');
  Backoff backoff(std::chrono::seconds(1), std::chrono::minutes(5));
  SignInOutcome outcome;
  while ((outcome = sign_in_once(password_gbk)) == SignInOutcome::Unreachable) {
    const std::chrono::milliseconds pause = backoff.next();
    say("trying again in " + std::to_string(pause.count() / 1000) + " s");
    if (retry_pause_) {
      retry_pause_(pause);
    } else {
      std::this_thread::sleep_for(pause);  // a stop signal ends the process meanwhile
    }
  }
  password_gbk.assign(password_gbk.size(), '\0');
  return outcome;
}

int HeadlessRunner::stop_running(StopSignal& stop, bool sign_out) {
  // Everything below is bounded (requests end with the shutdown, the sign-out has 3 s) but a
  // plug-in call that never returns: the watchdog names it and ends the process.
  StopWatchdog watchdog(stop_limit_, [this] {
    std::string what = hooks_.describe_stuck ? hooks_.describe_stuck() : std::string();
    if (what.empty()) what = "the robot's threads";
    {
      std::lock_guard lock(*messages_mutex_);
      messages_ << "The stop did not finish in time: waiting for " << what << "; ending now."
                << std::endl;
    }
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(kExitOther);
  });
  stop.on_arrival(nullptr);
  records_.session.request_shutdown();
  if (hooks_.on_signing_out) hooks_.on_signing_out(records_);
  if (sign_out) Presence(records_.services).sign_out();
  if (hooks_.on_signed_out) hooks_.on_signed_out(records_);
  say("signed out");
  return stop.ended_status().value_or(kExitSignedOut);
}

std::optional<onebot::ConnectionOptions> HeadlessRunner::onebot_connection() {
  const AppOptions& options = records_.options;
  std::string token;
  if (options.access_token_stdin && !read_input_line(input_, token)) {
    messages_ << "No access token on standard input." << std::endl;
    return std::nullopt;
  }
  const onebot::StoredLinkFile stored = onebot::load_stored_link(records_.folder.config_dir());
  if (stored.tightened) {
    messages_ << "config/onebot.ini could be read by others; it is now readable by its owner "
                 "only (mode 0600)."
              << std::endl;
  }
  std::optional<onebot::ConnectionOptions> from_file;
  if (stored.status == onebot::StoredLinkStatus::Read) {
    from_file = onebot::connection_options(stored.link);
  } else if (stored.status == onebot::StoredLinkStatus::Bad) {
    messages_ << stored.error << std::endl;
  }
  if (!options.onebot()) {
    if (!from_file) {
      if (stored.status == onebot::StoredLinkStatus::Missing) {
        messages_ << "--headless needs --qq NUMBER --password-stdin, --onebot, --onebot-listen, "
                     "or a config/onebot.ini naming a mode and an address."
                  << std::endl;
      }
      return std::nullopt;
    }
    if (options.access_token_stdin) from_file->token = std::move(token);
    return from_file;
  }

  std::optional<onebot::ConnectionOptions> connection;
  if (!options.onebot_url.empty()) {
    connection = onebot::forward_options(options.onebot_url, std::move(token));
    if (!connection) {
      messages_ << "Not a WebSocket address: " << options.onebot_url << std::endl;
      return connection;
    }
  } else {
    connection = onebot::ConnectionOptions{};
    connection->mode = onebot::LinkMode::Reverse;
    const auto colon = options.onebot_listen.rfind(':');
    connection->host = options.onebot_listen.substr(0, colon);
    if (connection->host.size() > 1 && connection->host.front() == '[') {
      connection->host = connection->host.substr(1, connection->host.size() - 2);
    }
    connection->port =
        static_cast<std::uint16_t>(std::stoi(options.onebot_listen.substr(colon + 1)));
    connection->token = std::move(token);
  }
  // The file's token goes only to the place the file names.
  if (!options.access_token_stdin && from_file && same_place(*connection, *from_file)) {
    connection->token = from_file->token;
  }
  return connection;
}

int HeadlessRunner::run_onebot(StopSignal& stop) {
  auto connection = onebot_connection();
  if (!connection) return kExitRefused;
  onebot::NetworkOptions network_options;
  network_options.connection = std::move(*connection);
  network_options.pictures_folder = records_.folder.root() / onebot::kPictureFolder;
  // The link's state, as it changes, on the I/O thread, while signing in: where it connects
  // to, the port it listens on, why it fails (a link that comes up is told by "signed in as").
  // Once the robot runs, its observers tell each change as "connection: ..." instead.
  auto robot_tells = std::make_shared<std::atomic<bool>>(false);
  network_options.on_state = [&messages = messages_, mutex = messages_mutex_,
                              robot_tells](const onebot::LinkStatus& status) {
    if (robot_tells->load() || status.state == onebot::LinkState::Connected) return;
    std::lock_guard lock(*mutex);
    messages << onebot::describe(status) << std::endl;
  };
  network_options.on_note = [&messages = messages_,
                             mutex = messages_mutex_](const std::string& note) {
    std::lock_guard lock(*mutex);
    messages << "OneBot: " << note << std::endl;
  };
  auto network = std::make_unique<onebot::OneBotNetwork>(std::move(network_options));
  const onebot::SignInResult signed_in = network->sign_in();
  if (signed_in.outcome != onebot::SignInOutcome::SignedIn) {
    std::lock_guard lock(*messages_mutex_);
    if (signed_in.outcome == onebot::SignInOutcome::AuthFailed) {
      messages_ << "The OneBot implementation refused the access token (" << signed_in.reason
                << ")." << std::endl;
    } else {
      messages_ << "No OneBot sign-in: " << signed_in.reason << std::endl;
    }
    return kExitRefused;
  }
  // A stop ends the requests in flight at once, also those of a start-up still loading lists.
  stop.on_arrival([this] { records_.session.request_shutdown(); });
  stop.arm();
  records_.folder.create_plugin_folder();
  robot_tells->store(true);
  say("signed in as " + signed_in.account);
  if (hooks_.on_signed_in_onebot) hooks_.on_signed_in_onebot(records_, std::move(network));

  stop.wait();
  return stop_running(stop, false);
}

int HeadlessRunner::run(StopSignal& stop) {
  for (const std::string& notice : records_.start_notices) {
    messages_ << gbk_to_utf8(notice) << std::endl;
  }
  // Without --qq the network is OneBot, from the flags or from config/onebot.ini.
  if (records_.options.onebot() || records_.options.qq.empty()) return run_onebot(stop);
  switch (sign_in_with_retries()) {
    case SignInOutcome::SignedIn:
      break;
    case SignInOutcome::CodeNeeded:
      return kExitCodeNeeded;
    case SignInOutcome::Refused:
    case SignInOutcome::Unreachable:
      return kExitRefused;
  }
  stop.on_arrival([this] { records_.session.request_shutdown(); });
  stop.arm();
  records_.folder.create_plugin_folder();
  // The robot's own questions while it runs: a picture code to sign in again by itself.
  RunningPrompt prompt(input_, messages_, records_.folder.root() / "verify.png",
                       input_is_terminal_, messages_mutex_, stop);
  say("signed in as " + records_.options.qq);
  if (hooks_.on_signed_in) hooks_.on_signed_in(records_, prompt);

  stop.wait();
  return stop_running(stop, true);
}

int run_headless(const AppOptions& options, StopSignal& stop, HeadlessHooks hooks) {
  std::error_code error;
  if (!options.workdir.empty() && !std::filesystem::is_directory(options.workdir, error)) {
    std::cerr << "The working folder " << options.workdir.string() << " does not exist."
              << std::endl;
    return kExitRefused;
  }
  ProgramRecords records(options, std::make_unique<WebEngine>());
  HeadlessRunner runner(records, std::cin, std::cerr, ::isatty(STDIN_FILENO) == 1);
  runner.hooks() = std::move(hooks);
  return runner.run(stop);
}

}  // namespace novrel
