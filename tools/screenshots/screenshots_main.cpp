// novrel-screenshots DIR [--demo-data FOLDER]
//
// Signs the desktop program in to a qqsim with its demo world (started here on an ephemeral
// port), lets a few messages arrive, and renders every window to DIR/<window>.png. Runs on the
// offscreen platform unless QT_QPA_PLATFORM names another (an X server such as Xvfb).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "core/runtime/program_records.h"
#include "core/text/search.h"
#include "core/text/charset.h"
#include "core/web/web_engine.h"
#include "sim/testing/qqsim_fixture.h"
#include "ui/core_events.h"
#include "ui/desktop_shell.h"
#include "ui/downloader_window.h"
#include "ui/loading_popup.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/member_list_window.h"
#include "ui/message_box_model.h"
#include "ui/message_box_window.h"
#include "ui/pictures_window.h"
#include "ui/reply_editor_window.h"
#include "ui/send_message_dialog.h"
#include "ui/settings_window.h"
#include "ui/splash_window.h"
#include "ui/text.h"
#include "ui/verify_code_window.h"

namespace novrel::screenshots {
namespace {

namespace fs = std::filesystem;

constexpr int kSignInLimitMs = 90'000;
constexpr int kFillLimitMs = 30'000;

// Answers every question with Cancel and prints what the program says.
class PrintingPrompt final : public OperatorPrompt {
 public:
  void show_message(const std::string& text) override {
    std::cerr << "message: " << gbk_to_utf8(text) << std::endl;
  }
  bool confirm(const std::string& text) override {
    std::cerr << "question (answered Cancel): " << gbk_to_utf8(text) << std::endl;
    return false;
  }
  bool ask_verify_code(const std::string&, const std::function<std::string()>&,
                       std::string&) override {
    return false;
  }
  void set_busy(bool) override {}
};

// Runs the event loop until `done` holds; false at the deadline.
bool process_until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

int filled_cells(const QAbstractItemModel& model, int column) {
  int filled = 0;
  for (int row = 0; row < model.rowCount(); ++row) {
    filled += model.index(row, column).data().toString().isEmpty() ? 0 : 1;
  }
  return filled;
}

// fontconfig may not put a CJK face first; the windows are full of Chinese.
void use_cjk_font() {
  for (const char* family : {"WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Noto Sans CJK SC"}) {
    if (QFontDatabase::families().contains(QString::fromUtf8(family))) {
      QFont font(QString::fromUtf8(family));
      font.setPointSize(9);
      QApplication::setFont(font);
      return;
    }
  }
  std::cerr << "warning: no CJK font found; Chinese text may not render (scripts/setup installs "
               "fonts-wqy-microhei)"
            << std::endl;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The robot's files are GBK with CR LF between lines and nothing after the last one.
void write_gbk_crlf(const std::string& utf8, const fs::path& file) {
  std::string text;
  for (char c : utf8) {
    if (c == '\r') continue;
    if (c == '\n') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
    text.resize(text.size() - 2);
  std::ofstream(file, std::ios::binary) << utf8_to_gbk(text);
}

// The working folder: the demo's starter files and the sample plug-ins, switched on.
void prepare_workdir(const fs::path& root, const fs::path& demo_data, const fs::path& plugins) {
  fs::create_directories(root / "config");
  fs::create_directories(root / "plugin");
  if (!demo_data.empty()) {
    write_gbk_crlf(read_text(demo_data / "reply.utf8.txt"), root / "config" / "reply.ini");
    write_gbk_crlf(read_text(demo_data / "vxset.utf8.txt"), root / "config" / "vxset.ini");
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(plugins, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".vxp.so")) continue;
    fs::copy_file(entry.path(), root / "plugin" / name, fs::copy_options::overwrite_existing);
    std::ofstream(root / "plugin" / (name + ".ini"), std::ios::binary) << "1";
  }
}

class Camera {
 public:
  explicit Camera(fs::path folder) : folder_(std::move(folder)) {}

  // Shows the window, lets it paint and writes it to <name>.png.
  void take(QWidget* window, const std::string& name) {
    if (!window) {
      std::cerr << "missing window: " << name << std::endl;
      ++failures_;
      return;
    }
    window->show();
    QCoreApplication::processEvents();
    const fs::path file = folder_ / (name + ".png");
    if (window->grab().save(QString::fromStdString(file.string()), "PNG")) {
      std::cout << file.string() << std::endl;
    } else {
      std::cerr << "cannot write " << file.string() << std::endl;
      ++failures_;
    }
  }
  // A wait that ran out: the pictures would not show the demo world.
  void expect(bool done, const std::string& what) {
    if (done) return;
    std::cerr << "not in time: " << what << std::endl;
    ++failures_;
  }
  int failures() const { return failures_; }

 private:
  fs::path folder_;
  int failures_ = 0;
};

void let_messages_arrive(qqsim_test::QqsimProcess& sim) {
  using nlohmann::json;
  sim.inject(json::array({
      {{"type", "message"}, {"from_qq", "10086003"}, {"text", "你好"}},
      {{"type", "group_message"},
       {"group", "249818602"},
       {"from_qq", "20086001"},
       {"text", "@功能"}},
      {{"type", "message"}, {"from_qq", "10086001"}, {"text", "今天天气怎么样？"}},
      {{"type", "shake_message"}, {"from_qq", "10086002"}},
  }));
}

int run(const fs::path& out_dir, const fs::path& demo_data) {
  use_cjk_font();
  const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
  qqsim_test::QqsimProcess sim((bin / "qqsim").string());
  const nlohmann::json account = sim.account();

  QTemporaryDir workdir;
  if (!workdir.isValid()) return 1;
  prepare_workdir(workdir.path().toStdString(), demo_data, bin / "plugin-examples");

  AppOptions options;
  options.workdir = workdir.path().toStdString();
  options.server = sim.host_port();
  options.qq = account["qq"].get<std::string>();
  ProgramRecords records(options, std::make_unique<WebEngine>());
  PrintingPrompt prompt;
  ui::DesktopOptions desktop;
  desktop.show_splash = false;
  desktop.effects = false;
  desktop.prompt = &prompt;
  desktop.password = utf8_to_gbk(account["password"].get<std::string>());
  desktop.end_program = [](int) {};
  ui::DesktopShell shell(records, std::move(desktop));
  Camera camera(out_dir);

  ui::SplashWindow splash;
  camera.take(&splash, "splash");
  splash.hide();

  shell.start();
  if (!process_until([&] { return shell.login_window() != nullptr; }, 5000)) return 1;
  ui::LoginWindow* login = shell.login_window();
  camera.take(login, "login");
  camera.take(shell.loading_popup(), "loading-popup");
  shell.loading_popup()->hide();

  login->request_sign_in();
  if (!process_until([&] { return shell.main_window() && shell.main_window()->isVisible(); },
                     kSignInLimitMs)) {
    std::cerr << "the sign-in to qqsim did not finish" << std::endl;
    return 1;
  }
  ui::MainWindow& main = *shell.main_window();
  camera.expect(process_until(
                    [&] {
                      return filled_cells(*main.friend_view().model(), 1) ==
                                 main.friend_view().model()->rowCount() &&
                             filled_cells(*main.group_view().model(), 1) ==
                                 main.group_view().model()->rowCount() &&
                             main.pictures_window().model().rowCount() > 0;
                    },
                    kFillLimitMs),
                "the friend, group and picture lists");
  let_messages_arrive(sim);
  camera.expect(process_until([&] { return main.message_box_window().model().rowCount() >= 4; },
                              kFillLimitMs),
                "the messages in the message box");
  camera.take(&main, "main-window");

  ui::MessageBoxWindow& message_box = main.message_box_window();
  camera.take(&message_box, "message-box");
  if (auto* list = message_box.findChild<QTreeView*>()) {
    list->setCurrentIndex(list->model()->index(0, 0));
    camera.take(&message_box, "message-box");
  }
  message_box.hide();

  ui::SendMessageDialog& send = main.send_dialog();
  const QAbstractItemModel& friends = *main.friend_view().model();
  send.open_send_dialog({ui::to_gbk(friends.index(0, 2).data().toString()), "", 1, ""});
  camera.take(&send, "send-message");
  send.hide();

  QAbstractItemModel& groups = *main.group_view().model();
  main.group_view().setCurrentIndex(groups.index(0, 0));
  for (QAction* action : main.group_menu().actions()) {
    if (action->text() == QStringLiteral("成员列表")) action->trigger();
  }
  ui::MemberListWindow& members = main.member_list_window();
  camera.expect(process_until(
                    [&] {
                      return members.model().rowCount() > 0 &&
                             filled_cells(members.model(), 0) == members.model().rowCount();
                    },
                    kFillLimitMs),
                "the member list");
  camera.take(&members, "member-list");
  members.hide();

  camera.take(&main.pictures_window(), "pictures");
  main.pictures_window().hide();

  auto* settings = main.findChild<ui::SettingsWindow*>();
  ui::CoreEvents own_events;
  std::unique_ptr<ui::SettingsWindow> own_settings;
  if (!settings) {
    std::cerr << "the main window holds no settings window; showing one of its own" << std::endl;
    shell.robot()->observers().add(&own_events);
    RobotApp& robot = *shell.robot();
    own_settings.reset(ui::make_settings_window(
        {robot.settings_form(), robot.settings_store(), robot.plugins(), prompt}, robot.words(),
        own_events, nullptr));
    settings = own_settings.get();
  }
  const char* pages[] = {"settings-basic", "settings-plugins", "settings-messages",
                         "settings-group-admin"};
  for (int page = 0; page < settings->tabs().count() && page < 4; ++page) {
    settings->tabs().setCurrentIndex(page);
    camera.take(settings, pages[page]);
  }
  camera.take(settings->findChild<ui::ReplyEditorWindow*>(), "reply-editor");
  if (own_settings) {
    own_settings.reset();
    shell.robot()->observers().remove(&own_events);
  }

  const auto picture = sim.raw_get("/getimage?aid=1003903&r=0.5&uin=" + options.qq);
  ui::VerifyCodeWindow verify(picture ? picture->body : std::string(), {});
  camera.take(&verify, "verify-code");
  verify.hide();

  ui::DownloaderWindow downloader(QString::fromStdString(records.servers.download_url),
                                  QString::fromStdString(records.servers.download_file), [] {});
  camera.take(&downloader, "downloader");
  downloader.hide();
  return camera.failures() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace novrel::screenshots

int main(int argc, char** argv) {
  std::filesystem::path out_dir;
  std::filesystem::path demo_data;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--demo-data" && i + 1 < argc) {
      demo_data = argv[++i];
    } else if (out_dir.empty() && !arg.starts_with("-")) {
      out_dir = arg;
    } else {
      out_dir.clear();
      break;
    }
  }
  if (out_dir.empty()) {
    std::cerr << "usage: novrel-screenshots DIR [--demo-data FOLDER]" << std::endl;
    return 2;
  }
  std::filesystem::create_directories(out_dir);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  try {
    return novrel::screenshots::run(out_dir, demo_data);
  } catch (const std::exception& error) {
    std::cerr << "novrel-screenshots: " << error.what() << std::endl;
    return 1;
  }
}
