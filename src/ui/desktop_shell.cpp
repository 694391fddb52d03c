/*
 * Drives the desktop program from start-up to a running robot: an optional splash, a login window
 * filled from the saved records and options, an update check, sign-in through background calls,
 * then the RobotApp and the main window. DesktopShell owns the core-event bridge, the loading
 * popup and the Qt prompt. The login and main windows are held by QPointer, so a window deleted
 * elsewhere reads as null. calls_.run takes the work to do off the UI thread and a second function
 * that handles its outcome. main_window_links collects what the main window needs from the app and
 * chooses the group-member lookup for the active network.
 */
#include "ui/desktop_shell.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "core/onebot/onebot_config.h"
#include "core/onebot/onebot_pictures.h"
#include "core/session/sign_in.h"
#include "core/session/status_names.h"
#include "core/text/charset.h"
#include "core/update/update_check.h"
#include "ui/core_events.h"
#include "ui/downloader_window.h"
#include "ui/loading_popup.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/qt_operator_prompt.h"
#include "ui/splash_window.h"
#include "ui/text.h"
#include "ui/window_effects.h"

namespace novrel::ui {

namespace {

void open_in_browser(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace

// presence and webqq_contacts start null and group_members empty; only the network branch below
// that matches fills them, so on OneBot the two WebQQ pointers stay null.
MainWindowLinks main_window_links(RobotApp& app, OperatorPrompt& prompt, CoreEvents& events) {
  MainWindowLinks links{prompt,
                        events,
                        app.network(),
                        ContactTables{app.friend_table(), app.group_table()},
                        app.services(),
                        nullptr,
                        nullptr,
                        {},
                        app.message_box(),
                        app.folder().root(),
                        app.operator_queue(),
                        app.settings_hub(),
                        app.words(),
                        app.custom_pictures(),
                        {app.settings_form(), app.settings_store(), app.plugins(), prompt}};
  if (WebQqNetwork* webqq = app.webqq()) {
    links.presence = &webqq->presence();
    links.webqq_contacts = &webqq->contacts();
    // The ContactOperations is created once and held through a shared_ptr, so every copy of the
    // function uses the same instance, which lives as long as any copy.
    links.group_members = [operations = std::make_shared<ContactOperations>(
                               app.services(), webqq->contacts())](const std::string& code) {
      return operations->fetch_group_members(code);
    };
  } else if (onebot::OneBotNetwork* network = app.onebot()) {
    // A group's code is its number there, and so is every member's uin.
    links.group_members = [network](const std::string& code) {
      std::vector<GroupMember> members;
      // The shown name is the group card when one is set and the nickname otherwise; an empty card
      // with nickname "Tom" gives "Tom".
      for (onebot::MemberEntry& entry : network->group_members(code)) {
        members.push_back({std::move(entry.user_id),
                           std::move(entry.card.empty() ? entry.nickname : entry.card)});
      }
      return members;
    };
  }
  return links;
}

DesktopShell::DesktopShell(ProgramRecords& records, DesktopOptions options)
    : records_(records),
      options_(std::move(options)),
      events_(std::make_unique<CoreEvents>()),
      popup_storage_(std::make_unique<LoadingPopup>()),
      popup_(popup_storage_.get()),
      qt_prompt_(std::make_unique<QtOperatorPrompt>(popup_, &records_.session.shutdown_signal())) {
  // Closing the loading popup ends the program with code 0.
  connect(popup_, &LoadingPopup::closed, this, [this] { end_program(0); });
}

// Deleting through QPointer::data() is harmless when a window is already gone, since its pointer
// then reads null. The robot is signed out and events_ detached as an observer before the app is
// destroyed.
DesktopShell::~DesktopShell() {
  // Windows first: they use the robot.
  delete main_.data();
  delete login_.data();
  if (app_) {
    app_->sign_out_and_stop();
    app_->observers().remove(events_.get());
    app_.reset();
  }
}

LoginWindow* DesktopShell::login_window() const {
  return login_;
}

MainWindow* DesktopShell::main_window() const {
  return main_;
}

OperatorPrompt& DesktopShell::prompt() {
  // A prompt passed in the options takes precedence over the Qt message-box prompt.
  return options_.prompt != nullptr ? *options_.prompt : *qt_prompt_;
}

void DesktopShell::end_program(int code) {
  if (options_.end_program) {
    options_.end_program(code);
  } else {
    QCoreApplication::exit(code);
  }
}

// Without a main window and a running robot, _exit ends the process at once without destructors or
// atexit handlers; SIGINT (2) gives 130 and SIGTERM (15) gives 143.
void DesktopShell::stop_requested(int signal_number) {
  if (main_ && app_) {
    main_->close_on_stop_signal();
    return;
  }
  ::_exit(128 + signal_number);
}

void DesktopShell::start() {
  if (!options_.show_splash) {
    open_login_window();
    return;
  }
  auto* splash = new SplashWindow;
  splash->run([this] { open_login_window(); });
}

void DesktopShell::open_login_window() {
  // The popup stays up while the config folder and stored files are read, and is hidden before the
  // window shows.
  popup_->show();
  records_.folder.create_config_folder();
  auto* login = new LoginWindow(prompt());
  login_ = login;
  login->set_effects_enabled(options_.effects);
  if (!records_.saved_account_text.empty()) {
    login->set_account_text(from_gbk(records_.saved_account_text));
  }
  // Applied after the saved account text, so a qq option, when given, replaces it.
  if (!records_.options.qq.empty()) {
    login->set_account_text(QString::fromStdString(records_.options.qq));
  }
  if (!options_.password.empty()) login->set_password_text(from_gbk(options_.password));
  // Only indexes 0 to 5 are applied; a negative index from an unknown status name leaves the
  // window's default.
  if (const int status = status_index(records_.options.status); status >= 0 && status <= 5) {
    login->set_status_index(status);
  }
  // The stored OneBot link fills the window only when it was read without trouble; a tightened
  // file and a bad file each produce one message.
  const onebot::StoredLinkFile stored = onebot::load_stored_link(records_.folder.config_dir());
  if (stored.status == onebot::StoredLinkStatus::Read) login->set_onebot_link(stored.link);
  if (stored.tightened) {
    prompt().show_message(
        utf8_to_gbk("config/onebot.ini 曾可被其他用户读取，现已改为仅本人可读（权限 0600）。"));
  }
  if (stored.status == onebot::StoredLinkStatus::Bad) prompt().show_message(stored.error);
  records_.session.set_signed_in(false);
  popup_->hide();
  if (!records_.notes_text.empty()) login->set_notes_text(from_gbk(records_.notes_text));
  connect(login, &LoginWindow::signInRequested, this, &DesktopShell::sign_in);
  // Prompt dialogs are parented to the login window until open_main_window moves them to the main
  // window.
  qt_prompt_->set_parent_window(login);
  login->show();
  login->activateWindow();
  // --sign-in: 登录 pressed for the operator, as soon as the window is up.
  if (records_.options.sign_in) QTimer::singleShot(0, login, [login] { login->request_sign_in(); });
  // Where no activation ever comes (no window manager), the window must not stay invisible.
  QTimer::singleShot(1500, login, [login] {
    if (login->windowOpacity() == 0.0) set_alpha(login, 220);
  });
  run_update_check();
}

// login_ may already be deleted when the result arrives, so the caption is set only when the
// pointer is still live. When offer_update returns false, the program ends with code 0. The
// downloader runs modally through exec inside the open_downloader lambda.
void DesktopShell::run_update_check() {
  calls_.run(
      login_, [this] { return check_for_update(*records_.web, records_.servers); },
      [this](UpdateCheck check) {
        if (check.checked && login_) login_->set_version_caption(from_gbk(check.version_text));
        const auto open_downloader = [this] {
          // The maker URL is copied into the logo callback; when it is empty, a click on the logo
          // does nothing.
          const std::string maker = records_.servers.maker_url;
          DownloaderWindow window(
              QString::fromStdString(records_.servers.download_url),
              QString::fromStdString(records_.servers.download_file),
              [maker] {
                if (!maker.empty()) open_in_browser(maker);
              },
              login_);
          window.exec();
        };
        if (!offer_update(check, records_.servers, prompt(), open_downloader, open_in_browser)) {
          end_program(0);
        }
      });
}

// OneBot inputs take their own path. For WebQQ the whole SignIn flow runs as a background call,
// and the outcome separates a cancel from a failure: a cancel ends the program, a failure hands
// the login window back through attempt_failed, and success opens the main window with the chosen
// status.
void DesktopShell::sign_in(const SignInInput& input) {
  if (input.onebot) {
    sign_in_onebot(input);
    return;
  }
  struct Outcome {
    bool signed_in = false;
    bool cancelled = false;
  };
  calls_.run(
      this,
      [this, input] {
        SignIn flow(records_.services, prompt(), records_.folder);
        Outcome outcome;
        outcome.signed_in =
            flow.sign_in(input.account, input.password, input.notes, input.status_index);
        outcome.cancelled = flow.failure() == SignInFailure::Cancelled;
        return outcome;
      },
      [this, status = input.status_index](Outcome outcome) {
        if (outcome.cancelled) {
          end_program(0);
        } else if (!outcome.signed_in) {
          if (login_) login_->attempt_failed();
        } else {
          open_main_window(status);
        }
      });
}

// The popup is shown until the outcome arrives. The network is created and signed in off the UI
// thread, and the link is saved to the config folder only after a successful sign-in.
void DesktopShell::sign_in_onebot(const SignInInput& input) {
  struct Outcome {
    // Shared only to cross back to the UI thread; moved out there.
    std::shared_ptr<std::unique_ptr<onebot::OneBotNetwork>> network;
    onebot::SignInResult result;
  };
  popup_->show();
  calls_.run(
      this,
      [this, link = input.link] {
        onebot::NetworkOptions options;
        options.connection = *onebot::connection_options(link);
        options.pictures_folder = records_.folder.root() / onebot::kPictureFolder;
        Outcome outcome;
        outcome.network = std::make_shared<std::unique_ptr<onebot::OneBotNetwork>>(
            std::make_unique<onebot::OneBotNetwork>(std::move(options)));
        outcome.result = (*outcome.network)->sign_in();
        if (outcome.result.outcome == onebot::SignInOutcome::SignedIn) {
          records_.folder.create_config_folder();
          onebot::save_stored_link(records_.folder.config_dir(), link);
        }
        return outcome;
      },
      [this](Outcome outcome) {
        popup_->hide();
        switch (outcome.result.outcome) {
          case onebot::SignInOutcome::SignedIn:
            // The network is moved out of its shared holder into the app; SignedIn returns here,
            // and both failure cases show a message and then re-enable the login window.
            open_main_window(/*online*/ 1, std::move(*outcome.network));
            return;
          case onebot::SignInOutcome::AuthFailed:
            prompt().show_message(utf8_to_gbk("OneBot 访问令牌被拒绝"));
            break;
          case onebot::SignInOutcome::Failed:
            prompt().show_message(utf8_to_gbk("OneBot 登录失败：") + outcome.result.reason);
            break;
        }
        if (login_) login_->attempt_failed();
      });
}

// With a signed-in OneBot network, the RobotApp is built on it; otherwise it uses the default
// WebQQ setup. events_ is registered before the main window is built, so the window's links
// already see core notifications.
void DesktopShell::open_main_window(int status, std::unique_ptr<onebot::OneBotNetwork> network) {
  records_.folder.create_plugin_folder();
  if (network) {
    app_ = std::make_unique<RobotApp>(records_.folder, records_.services, std::move(network));
  } else {
    app_ = std::make_unique<RobotApp>(records_.folder, records_.services);
  }
  app_->set_operator_prompt(&prompt());  // a picture code when it signs in again by itself
  // --auto-reply turns the switch on for this run; without it the stored setting holds.
  if (records_.options.auto_reply) app_->set_auto_reply_override(true);
  app_->observers().add(events_.get());
  auto* window = new MainWindow(main_window_links(*app_, prompt(), *events_));
  main_ = window;
  window->set_effects_enabled(options_.effects);
  popup_->show();
  wait_off_ui_thread([this] { app_->start_robot(); });
  // If the main window was deleted while the robot was starting, main_ reads null and the rest of
  // the opening is skipped.
  if (!main_) return;
  window->show_account(app_->face(), app_->own_nick(), app_->signature());
  window->set_status_index(status);
  popup_->hide();
  // deleteLater lets the login window finish its current event first; login_ then reads null.
  if (login_) login_->deleteLater();
  qt_prompt_->set_parent_window(window);
  window->show();
  window->activateWindow();
  // Told once, now that the robot runs: what start-up found wrong with the stored files.
  std::vector<std::string> notices = records_.start_notices;
  notices.insert(notices.end(), app_->start_notices().begin(), app_->start_notices().end());
  for (const std::string& notice : notices) prompt().show_message(notice);
  // The same fallback as on the login window: a window still fully transparent after 1.5 s never
  // got its fade-in and is made visible.
  QTimer::singleShot(1500, window, [window] {
    if (window->windowOpacity() == 0.0) set_alpha(window, 220);
  });
}

}  // namespace novrel::ui
