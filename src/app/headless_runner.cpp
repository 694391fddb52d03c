#include "app/headless_runner.h"

#include <iostream>

#include "app/headless_prompt.h"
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
  HeadlessPrompt prompt(input_, messages_, records_.folder.root() / "verify.png");
  SignIn flow(records_.services, prompt, records_.folder);
  std::string password_gbk = utf8_to_gbk(password);
  password.assign(password.size(), '\0');
  const bool signed_in = flow.sign_in(utf8_to_gbk(records_.options.qq), password_gbk,
                                      records_.notes_text, status_index(records_.options.status));
  password_gbk.assign(password_gbk.size(), '\0');
  if (flow.verify_code_cancelled()) messages_ << "No picture code given." << std::endl;
  return signed_in;
}

int HeadlessRunner::run(StopSignal& stop) {
  for (const std::string& notice : records_.start_notices) {
    messages_ << gbk_to_utf8(notice) << std::endl;
  }
  if (!sign_in()) return 2;
  stop.arm();
  records_.folder.create_plugin_folder();
  messages_ << "signed in as " << records_.options.qq << std::endl;
  if (hooks_.on_signed_in) hooks_.on_signed_in(records_);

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
