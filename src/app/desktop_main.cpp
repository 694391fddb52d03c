#include "app/desktop_main.h"

#include <QApplication>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/desktop_stop_signal.h"
#include "core/runtime/program_records.h"
#include "core/text/charset.h"
#include "core/web/web_engine.h"
#include "ui/desktop_shell.h"
#include "ui/main_window_grab.h"
#include "ui/qt_translations.h"
#include "ui/ui_font.h"

namespace novrel {

namespace {

// --password-stdin: the first line of standard input, without its line end.
std::string read_password_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return {};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int run_desktop(int argc, char** argv, const AppOptions& options) {
  std::error_code error;
  if (!options.workdir.empty() && !std::filesystem::is_directory(options.workdir, error)) {
    std::cerr << "The working folder " << options.workdir.string() << " does not exist."
              << std::endl;
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::cerr << "novrel-qq: no display for the desktop program; run with --headless (see --help)."
              << std::endl;
    return 1;
  }
  QApplication application(argc, argv);
  // Windows are hidden, never closed, until the program ends on its own terms.
  QApplication::setQuitOnLastWindowClosed(false);
  const auto qt_translations = ui::install_qt_translations();
  ui::use_program_font();
  ui::DesktopOptions desktop;
  if (options.password_stdin) {
    std::string password = read_password_line();
    desktop.password = utf8_to_gbk(password);
    password.assign(password.size(), '\0');
  }
  // Signals are taken from here on (one during the wait for the password line above still
  // ends the process) and handled once the windows run, when the shell is there.
  ui::DesktopShell* running_shell = nullptr;
  DesktopStopSignal stop_signal([&running_shell](int number) {
    if (running_shell) running_shell->stop_requested(number);
  });
  ProgramRecords records(options, std::make_unique<WebEngine>());
  ui::DesktopShell shell(records, std::move(desktop));
  running_shell = &shell;
  // Tests on a real display take their picture of the signed-in main window from here.
  if (const QString grab = qEnvironmentVariable("NOVREL_TEST_GRAB_MAIN_WINDOW"); !grab.isEmpty()) {
    ui::grab_main_window_when_ready(shell, grab);
  }
  shell.start();
  const int status = QApplication::exec();
  running_shell = nullptr;
  return status;
}

}  // namespace novrel
