// The desktop program's course: splash, login window, sign-in off the UI thread, then the
// robot's start-up and the main window.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "core/onebot/onebot_network.h"
#include "core/runtime/program_records.h"
#include "core/runtime/robot_app.h"
#include "ui/main_window.h"
#include "ui/off_thread.h"

namespace novrel::ui {

class CoreEvents;
class LoadingPopup;
class LoginWindow;
class QtOperatorPrompt;
struct SignInInput;

struct DesktopOptions {
  bool show_splash = true;
  bool effects = true;               // drop-in and slide-out animations
  std::string password;              // GBK, put into the password box
  OperatorPrompt* prompt = nullptr;  // questions go here instead of message boxes (tests)
  // The orderly end of the program (closing the loading popup or the verify-code window,
  // leaving for an update). Default: QCoreApplication::exit(code).
  std::function<void(int)> end_program;
};

// The parts of `app` the main window and its windows use.
MainWindowLinks main_window_links(RobotApp& app, OperatorPrompt& prompt, CoreEvents& events);

class DesktopShell final : public QObject {
  Q_OBJECT
 public:
  DesktopShell(ProgramRecords& records, DesktopOptions options);
  ~DesktopShell() override;

  // The splash (when shown), then the login window.
  void start();
  void open_login_window();
  // SIGINT or SIGTERM (on the UI thread): signed in, the main window's close without its
  // questions; before that there is nothing to sign out from and the process ends at once
  // with 128 + the signal's number.
  void stop_requested(int signal_number);

  LoginWindow* login_window() const;
  MainWindow* main_window() const;
  LoadingPopup* loading_popup() const { return popup_; }
  RobotApp* robot() const { return app_.get(); }
  OperatorPrompt& prompt();

 private:
  void run_update_check();
  void sign_in(const SignInInput& input);
  void sign_in_onebot(const SignInInput& input);
  // `network`: the OneBot network that signed in; null on WebQQ.
  void open_main_window(int status, std::unique_ptr<onebot::OneBotNetwork> network = nullptr);
  void end_program(int code);

  ProgramRecords& records_;
  DesktopOptions options_;
  std::unique_ptr<CoreEvents> events_;
  std::unique_ptr<LoadingPopup> popup_storage_;
  LoadingPopup* popup_;
  std::unique_ptr<QtOperatorPrompt> qt_prompt_;
  QPointer<LoginWindow> login_;
  std::unique_ptr<RobotApp> app_;
  QPointer<MainWindow> main_;
  BackgroundCalls calls_;
};

}  // namespace novrel::ui
