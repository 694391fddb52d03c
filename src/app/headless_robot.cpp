#include "app/headless_robot.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "core/channel/log_line.h"
#include "core/text/charset.h"

namespace novrel {

void HeadlessPrinter::message_logged(const MessageBoxEntry& entry) {
  const std::string line = message_box_line(entry);
  std::lock_guard lock(mutex_);
  log_lines_ << line << '\n';
  log_lines_.flush();
}

void HeadlessPrinter::kicked_offline() {
  {
    std::lock_guard lock(mutex_);
    messages_ << "Err0001：您的账号在另一地点登录，您已被迫下线。" << std::endl;
  }
  if (end_run_) end_run_(kExitKicked);
}

std::string connection_line(const ConnectionStatus& status) {
  std::string line = "connection: ";
  switch (status.state) {
    case ConnectionState::Online:
      line += "在线";
      break;
    case ConnectionState::Reconnecting:
      line += "正在重连…";
      break;
    case ConnectionState::Offline:
      line += "离线";
      break;
  }
  if (!status.reason.empty()) line += " (" + gbk_to_utf8(status.reason) + ")";
  return line;
}

void HeadlessPrinter::connection_changed(const ConnectionStatus& status) {
  const std::string line = connection_line(status);
  {
    std::lock_guard lock(mutex_);
    messages_ << line << std::endl;
  }
  // A kick has already ended the run with its own status; the first status counts.
  if (status.state == ConnectionState::Offline && !status.reason.empty() && end_run_) {
    end_run_(kExitRefused);
  }
}

void HeadlessPrinter::plugin_refused(const std::string& message) {
  const std::string text = gbk_to_utf8(message);
  std::lock_guard lock(mutex_);
  messages_ << text << std::endl;
}

void HeadlessPrinter::history_problem(const std::string& message) {
  const std::string text = gbk_to_utf8(message);
  std::lock_guard lock(mutex_);
  messages_ << text << std::endl;
}

HeadlessHooks HeadlessRobot::hooks() {
  HeadlessHooks hooks;
  hooks.on_signed_in = [this](ProgramRecords& records, OperatorPrompt& prompt) {
    {
      std::lock_guard lock(app_mutex_);
      app_ = std::make_unique<RobotApp>(records.folder, records.services);
    }
    app_->set_operator_prompt(&prompt);
    // Before the first poll, so that a "[picN]" answer already finds its picture.
    app_->custom_pictures().load_picture_list();
    start_app(records);
  };
  hooks.on_signed_in_onebot = [this](ProgramRecords& records,
                                     std::unique_ptr<onebot::OneBotNetwork> network) {
    {
      std::lock_guard lock(app_mutex_);
      app_ = std::make_unique<RobotApp>(records.folder, records.services, std::move(network));
    }
    start_app(records);
  };
  // The shutdown has ended every request in flight: the robot's threads stop before the
  // sign-out, so that no poll of theirs reaches the server after it.
  hooks.on_signing_out = [this](ProgramRecords&) {
    stop_saving_learned_pairs();
    if (app_) app_->stop();  // where a stuck plug-in call would hold us, outside the lock
  };
  // The robot goes before the records it uses.
  hooks.on_signed_out = [this](ProgramRecords&) {
    std::lock_guard lock(app_mutex_);
    app_.reset();
  };
  // From the watchdog's thread while the runner's thread is stuck in the stop.
  hooks.describe_stuck = [this]() -> std::string {
    // Tried for at most 200 ms, never waited on: the stop may be stuck holding it. (A timed
    // lock would do, but ThreadSanitizer does not see how glibc takes one.)
    std::unique_lock lock(app_mutex_, std::defer_lock);
    for (int tries = 0; tries < 20 && !lock.try_lock(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!lock || !app_) return {};
    const std::string plugin = app_->plugins().running_call();
    if (plugin.empty()) return {};
    return "the plug-in " + gbk_to_utf8(plugin) + " (its plugmain has not returned)";
  };
  return hooks;
}

void HeadlessRobot::start_app(ProgramRecords& records) {
  app_->observers().add(&printer_);
  app_->set_auto_reply_override(records.options.auto_reply);
  start_saving_learned_pairs();
  app_->start_robot();
  for (const std::string& notice : app_->start_notices()) {
    messages_ << gbk_to_utf8(notice) << std::endl;
  }
}

void HeadlessRobot::start_saving_learned_pairs() {
  saver_ = std::make_unique<LearnedPairsSaver>(app_->words(), messages_);
  app_->observers().add(saver_.get());
}

// Once polling has ended nothing more is learned: the last save, then the saver goes.
void HeadlessRobot::stop_saving_learned_pairs() {
  if (!saver_) return;
  app_->stop();
  app_->observers().remove(saver_.get());
  saver_->stop_and_save();
  saver_.reset();
}

int run_headless_robot(const AppOptions& options) {
  StopSignal stop;  // before any thread exists
  HeadlessRobot robot(std::cout, std::cerr, &stop);
  return run_headless(options, stop, robot.hooks());
}

}  // namespace novrel
