/*
 * Drives the desktop program through each of its windows against a live qqsim process. It starts
 * qqsim, fills a temporary working folder with the demo's starter files and the sample plug-ins,
 * and builds ProgramRecords and a DesktopShell whose questions PrintingPrompt answers. After
 * signing in, it waits for the lists to fill and injects messages, then hands each window in turn
 * to the visitor through Tour, which counts every fault. The order is fixed: the main window
 * exists only after sign-in, and the history waits for the robot's writer. The splash, the
 * question, the verify-code and the downloader windows are built here, not taken from the shell.
 */
#include "screenshots/window_gallery.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "core/runtime/program_records.h"
#include "core/text/charset.h"
#include "core/web/web_engine.h"
#include "sim/testing/qqsim_fixture.h"
#include "ui/core_events.h"
#include "ui/desktop_shell.h"
#include "ui/downloader_window.h"
#include "ui/history_window.h"
#include "ui/loading_popup.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/member_list_window.h"
#include "ui/message_box_model.h"
#include "ui/message_box_window.h"
#include "ui/pictures_window.h"
#include "ui/qt_operator_prompt.h"
#include "ui/reply_editor_window.h"
#include "ui/send_message_dialog.h"
#include "ui/settings_window.h"
#include "ui/splash_window.h"
#include "ui/text.h"
#include "ui/verify_code_window.h"

namespace novrel::gallery {
namespace {

namespace fs = std::filesystem;

// Sign-in gets 90 s; each later wait for a list to fill gets 30 s.
constexpr int kSignInLimitMs = 90'000;
constexpr int kFillLimitMs = 30'000;

// Answers every question with Cancel and prints what the program says.
class PrintingPrompt final : public OperatorPrompt {
 public:
  // The program's texts are GBK; they are converted so the terminal prints them readably.
  void show_message(const std::string& text) override {
    std::cerr << "message: " << gbk_to_utf8(text) << std::endl;
  }
  // Returning false declines every question, so nothing the program asks can stop the walk.
  bool confirm(const std::string& text) override {
    std::cerr << "question (answered Cancel): " << gbk_to_utf8(text) << std::endl;
    return false;
  }
  // Declines every code request and leaves the answer string untouched.
  bool ask_verify_code(const std::string&, const std::function<std::string()>&,
                       std::string&) override {
    return false;
  }
  void set_busy(bool) override {}
};

// Runs the event loop until `done` holds; false at the deadline.
bool process_until(const std::function<bool()>& done, int limit_ms) {
  // `done` is checked before each round, so a condition that already holds returns at once. Each
  // round processes events for at most 20 ms, and the deadline is checked only between rounds.
  // Callers may rely on `done` running once per round, as the history wait does.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Counts the rows whose cell in `column` has non-empty text. Callers compare this with rowCount,
// and an empty model gives 0 == 0.
int filled_cells(const QAbstractItemModel& model, int column) {
  int filled = 0;
  for (int row = 0; row < model.rowCount(); ++row) {
    filled += model.index(row, column).data().toString().isEmpty() ? 0 : 1;
  }
  return filled;
}

std::string read_text(const fs::path& file) {
  // A missing or unreadable file gives an empty string rather than an error.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The robot's files are GBK with CR LF between lines and nothing after the last one.
void write_gbk_crlf(const std::string& utf8, const fs::path& file) {
  // CRs are dropped first so existing CR LF pairs are not doubled. For example, "a\r\nb\n\n"
  // becomes "a\r\nb\r\n\r\n", then the trailing pairs are trimmed, leaving "a\r\nb".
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
  // The line endings are fixed in UTF-8 first, and then the whole text is encoded to GBK.
  std::ofstream(file, std::ios::binary) << utf8_to_gbk(text);
}

// The working folder: the demo's starter files and the sample plug-ins, switched on.
void prepare_workdir(const fs::path& root, const fs::path& demo_data, const fs::path& plugins) {
  // Both folders are created even when no demo data is given.
  fs::create_directories(root / "config");
  fs::create_directories(root / "plugin");
  if (!demo_data.empty()) {
    write_gbk_crlf(read_text(demo_data / "reply.utf8.txt"), root / "config" / "reply.ini");
    write_gbk_crlf(read_text(demo_data / "vxset.utf8.txt"), root / "config" / "vxset.ini");
  }
  // The error_code form ends the loop quietly when the plug-in folder is missing; copy_file can
  // still throw.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(plugins, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".vxp.so")) continue;
    fs::copy_file(entry.path(), root / "plugin" / name, fs::copy_options::overwrite_existing);
    // Each copied plug-in gets a companion .ini holding "1", which switches it on.
    std::ofstream(root / "plugin" / (name + ".ini"), std::ios::binary) << "1";
  }
}

// Shows each window to the visitor and counts what could not be shown.
class Tour {
 public:
  // Keeps a reference, so the visitor must outlive the Tour.
  explicit Tour(const WindowVisitor& visit) : visit_(visit) {}

  void show(QWidget* window, const std::string& name) {
    // A window that could not be had counts as a fault and is not visited.
    if (!window) {
      std::cerr << "missing window: " << name << std::endl;
      ++faults_;
      return;
    }
    window->show();
    // Processing events here lets the window lay out and paint before the visitor sees it.
    QCoreApplication::processEvents();
    visit_(*window, name);
  }
  // A wait that ran out: the windows would not show the demo world.
  void expect(bool done, const std::string& what) {
    if (done) return;
    std::cerr << "not in time: " << what << std::endl;
    ++faults_;
  }
  int faults() const { return faults_; }

 private:
  const WindowVisitor& visit_;
  int faults_ = 0;
};

void let_messages_arrive(qqsim_test::QqsimProcess& sim) {
  using nlohmann::json;
  // Two private messages, one group message and one shake make four events, which is the count the
  // message-box and history waits look for.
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

}  // namespace

int walk_every_window(const GalleryOptions& gallery, const WindowVisitor& visit) {
  qqsim_test::QqsimProcess sim((gallery.bin_dir / "qqsim").string());
  const nlohmann::json account = sim.account();

  QTemporaryDir workdir;
  // Without a working folder nothing can run; this counts as a single fault.
  if (!workdir.isValid()) return 1;
  prepare_workdir(workdir.path().toStdString(), gallery.demo_data,
                  gallery.bin_dir / "plugin-examples");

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
  // A no-op here, so whatever would end the program does not end the walk.
  desktop.end_program = [](int) {};
  ui::DesktopShell shell(records, std::move(desktop));
  Tour tour(visit);

  ui::SplashWindow splash;
  tour.show(&splash, "splash");
  splash.hide();

  shell.start();
  // Returns 1 straight away if no login window appears within 5 s.
  if (!process_until([&] { return shell.login_window() != nullptr; }, 5000)) return 1;
  ui::LoginWindow* login = shell.login_window();
  tour.show(login, "login");
  tour.show(shell.loading_popup(), "loading-popup");
  // The popup is shown alone and hidden again before sign-in uses it.
  shell.loading_popup()->hide();

  login->request_sign_in();
  if (!process_until([&] { return shell.main_window() && shell.main_window()->isVisible(); },
                     kSignInLimitMs)) {
    std::cerr << "the sign-in to qqsim did not finish" << std::endl;
    // A sign-in that does not finish adds one fault to those so far and ends the walk.
    return tour.faults() + 1;
  }
  ui::MainWindow& main = *shell.main_window();
  tour.expect(process_until(
                  [&] {
                    // Column 1 of the friend and group lists must hold text on every row, and at
                    // least one picture must be present.
                    return filled_cells(*main.friend_view().model(), 1) ==
                               main.friend_view().model()->rowCount() &&
                           filled_cells(*main.group_view().model(), 1) ==
                               main.group_view().model()->rowCount() &&
                           main.pictures_window().model().rowCount() > 0;
                  },
                  kFillLimitMs),
              "the friend, group and picture lists");
  let_messages_arrive(sim);
  tour.expect(process_until([&] { return main.message_box_window().model().rowCount() >= 4; },
                            kFillLimitMs),
              "the messages in the message box");
  tour.show(&main, "main-window");

  ui::MessageBoxWindow& message_box = main.message_box_window();
  tour.show(&message_box, "message-box");
  // Selects the first message and shows the box again under the same name, so a visitor that saves
  // by name keeps the selected view.
  if (auto* list = message_box.findChild<QTreeView*>()) {
    list->setCurrentIndex(list->model()->index(0, 0));
    tour.show(&message_box, "message-box");
  }

  // The history window once the robot's writer has committed the messages and the answers.
  const auto settle_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Both waits share one 30 s deadline, so the history is read only after sending and committing
  // have settled.
  tour.expect(
      shell.robot()->wait_send_idle(settle_by) && shell.robot()->wait_history_settled(settle_by),
      "the answers in the history");
  message_box.open_history();
  ui::HistoryWindow& history = message_box.history_window();
  tour.expect(process_until(
                  [&] {
                    // A new search never starts while one is running. Otherwise the search is
                    // repeated each round until four rows appear.
                    if (history.busy()) return false;
                    if (history.model().rowCount() >= 4) return true;
                    history.search();
                    return false;
                  },
                  kFillLimitMs),
              "the rows of the history window");
  // A row with a text, which the pane below shows whole.
  for (int row = 0; row < history.model().rowCount(); ++row) {
    // Column 6 holds the text; the first row that has one is selected so the pane is not empty.
    if (history.model().index(row, 6).data().toString().isEmpty()) continue;
    history.list().setCurrentIndex(history.model().index(row, 0));
    break;
  }
  tour.show(&history, "history");
  history.hide();
  message_box.hide();

  ui::SendMessageDialog& send = main.send_dialog();
  const QAbstractItemModel& friends = *main.friend_view().model();
  // The first friend's column 2 becomes the recipient, converted to GBK. This relies on the friend
  // list having at least one row.
  send.open_send_dialog({ui::to_gbk(friends.index(0, 2).data().toString()), "", 1, ""});
  tour.show(&send, "send-message");
  send.hide();

  QAbstractItemModel& groups = *main.group_view().model();
  main.group_view().setCurrentIndex(groups.index(0, 0));
  for (QAction* action : main.group_menu().actions()) {
    // The member list opens only through the group menu, and that menu acts on the selected group.
    if (action->text() == QStringLiteral("成员列表")) action->trigger();
  }
  ui::MemberListWindow& members = main.member_list_window();
  tour.expect(process_until(
                  [&] {
                    return members.model().rowCount() > 0 &&
                           filled_cells(members.model(), 0) == members.model().rowCount();
                  },
                  kFillLimitMs),
              "the member list");
  tour.show(&members, "member-list");
  members.hide();

  tour.show(&main.pictures_window(), "pictures");
  main.pictures_window().hide();

  // A question as the closing asks it, with its standard buttons.
  const auto question = ui::make_message_box(
      &main, QStringLiteral("NovrelQQ机器人"), utf8_to_gbk("您确定要关闭NovrelQQ机器人吗？"),
      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
  tour.show(question.get(), "question");
  question->hide();

  // The fallback builds its own settings window fed by its own CoreEvents observer.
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
  // Shows at most four tabs, each named by its place in `pages`.
  for (int page = 0; page < settings->tabs().count() && page < 4; ++page) {
    settings->tabs().setCurrentIndex(page);
    tour.show(settings, pages[page]);
  }
  tour.show(settings->findChild<ui::ReplyEditorWindow*>(), "reply-editor");
  if (own_settings) {
    // The window is destroyed before its observer is removed from the robot.
    own_settings.reset();
    shell.robot()->observers().remove(&own_events);
  }

  // Fetches a code picture from qqsim; with no response the window gets an empty picture.
  const auto picture = sim.raw_get("/getimage?aid=1003903&r=0.5&uin=" + options.qq);
  ui::VerifyCodeWindow verify(picture ? picture->body : std::string(), {});
  tour.show(&verify, "verify-code");
  verify.hide();

  ui::DownloaderWindow downloader(QString::fromStdString(records.servers.download_url),
                                  QString::fromStdString(records.servers.download_file), [] {});
  tour.show(&downloader, "downloader");
  downloader.hide();
  // Faults from all windows and waits; zero means every window was shown in time.
  return tour.faults();
}

}  // namespace novrel::gallery
