#include "app/headless_runner.h"

#include <iostream>

#include "app/headless_prompt.h"
#include "core/onebot/onebot_pictures.h"
#include "core/session/presence.h"
#include "core/session/sign_in.h"
#include "core/session/status_names.h"
#include "core/text/charset.h"
#include "core/web/web_engine.h"

namespace novrel {

bool HeadlessRunner::sign_in() {
  std::string password;
  if (!read_input_line(input_, password)) {
    messages_ << "No password on standard input." << std::endl;
    return false;
  }
  SignIn flow(records_.services, prompt_, records_.folder);
  std::string password_gbk = utf8_to_gbk(password);
  password.assign(password.size(), '\0');
  const bool signed_in = flow.sign_in(utf8_to_gbk(records_.options.qq), password_gbk,
                                      records_.notes_text, status_index(records_.options.status));
  password_gbk.assign(password_gbk.size(), '\0');
  if (flow.verify_code_cancelled()) messages_ << "No picture code given." << std::endl;
  return signed_in;
}

std::optional<onebot::ConnectionOptions> HeadlessRunner::onebot_connection() {
  const AppOptions& options = records_.options;
  std::string token;
  if (options.access_token_stdin && !read_input_line(input_, token)) {
    messages_ << "No access token on standard input." << std::endl;
    return std::nullopt;
  }
  if (!options.onebot_url.empty()) {
    auto connection = onebot::forward_options(options.onebot_url, std::move(token));
    if (!connection) messages_ << "Not a WebSocket address: " << options.onebot_url << std::endl;
    return connection;
  }
  onebot::ConnectionOptions connection;
  connection.mode = onebot::LinkMode::Reverse;
  const auto colon = options.onebot_listen.rfind(':');
  connection.host = options.onebot_listen.substr(0, colon);
  if (connection.host.size() > 1 && connection.host.front() == '[') {
    connection.host = connection.host.substr(1, connection.host.size() - 2);
  }
  connection.port = static_cast<std::uint16_t>(std::stoi(options.onebot_listen.substr(colon + 1)));
  connection.token = std::move(token);
  return connection;
}

int HeadlessRunner::run_onebot(StopSignal& stop) {
  auto connection = onebot_connection();
  if (!connection) return 2;
  onebot::NetworkOptions network_options;
  network_options.connection = std::move(*connection);
  network_options.pictures_folder = records_.folder.root() / onebot::kPictureFolder;
  // The link's state, as it changes, on the I/O thread.
  network_options.on_state = [&messages = messages_,
                              mutex = messages_mutex_](const onebot::LinkStatus& status) {
    std::lock_guard lock(*mutex);
    messages << onebot::describe(status) << std::endl;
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
    return 2;
  }
  stop.arm();
  records_.folder.create_plugin_folder();
  {
    std::lock_guard lock(*messages_mutex_);
    messages_ << "signed in as " << signed_in.account << std::endl;
  }
  if (hooks_.on_signed_in_onebot) hooks_.on_signed_in_onebot(records_, std::move(network));

  stop.wait();
  records_.session.request_shutdown();
  if (hooks_.on_signing_out) hooks_.on_signing_out(records_);
  if (hooks_.on_signed_out) hooks_.on_signed_out(records_);
  network.reset();
  std::lock_guard lock(*messages_mutex_);
  messages_ << "signed out" << std::endl;
  return 0;
}

int HeadlessRunner::run(StopSignal& stop) {
  for (const std::string& notice : records_.start_notices) {
    messages_ << gbk_to_utf8(notice) << std::endl;
  }
  if (records_.options.onebot()) return run_onebot(stop);
  if (!sign_in()) return 2;
  stop.arm();
  records_.folder.create_plugin_folder();
  messages_ << "signed in as " << records_.options.qq << std::endl;
  if (hooks_.on_signed_in) hooks_.on_signed_in(records_, prompt_);

  stop.wait();
  records_.session.request_shutdown();
  if (hooks_.on_signing_out) hooks_.on_signing_out(records_);
  Presence(records_.services).sign_out();
  if (hooks_.on_signed_out) hooks_.on_signed_out(records_);
  messages_ << "signed out" << std::endl;
  return 0;
}

int run_headless(const AppOptions& options, HeadlessHooks hooks) {
  std::error_code error;
  if (!options.workdir.empty() && !std::filesystem::is_directory(options.workdir, error)) {
    std::cerr << "The working folder " << options.workdir.string() << " does not exist."
              << std::endl;
    return 2;
  }
  StopSignal stop;  // before any thread exists
  ProgramRecords records(options, std::make_unique<WebEngine>());
  HeadlessRunner runner(records, std::cin, std::cerr);
  runner.hooks() = std::move(hooks);
  return runner.run(stop);
}

}  // namespace novrel
