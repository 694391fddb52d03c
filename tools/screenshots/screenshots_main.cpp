// novrel-screenshots DIR [--demo-data FOLDER]
//
// Signs the desktop program in to a qqsim with its demo world (started here on an ephemeral
// port), lets a few messages arrive, and renders every window to DIR/<window>.png in the
// program's own font. Runs on the offscreen platform unless QT_QPA_PLATFORM names another (an
// X server such as Xvfb).
#include <QApplication>
#include <QFontInfo>
#include <QPixmap>
#include <filesystem>
#include <iostream>
#include <string>

#include "screenshots/window_gallery.h"
#include "ui/qt_translations.h"
#include "ui/ui_font.h"

namespace {

namespace fs = std::filesystem;

int render_every_window(const fs::path& out_dir, const fs::path& demo_data) {
  novrel::ui::use_program_font();
  const QString family = QFontInfo(QApplication::font()).family();
  if (!family.contains(QStringLiteral("WenQuanYi"))) {
    std::cerr << "warning: the windows render in " << family.toStdString()
              << "; scripts/setup installs fonts-wqy-microhei, the program's font" << std::endl;
  }
  // As the desktop program: Qt's standard buttons in Chinese.
  const auto qt_translations = novrel::ui::install_qt_translations();
  if (!qt_translations) {
    std::cerr << "warning: Qt's Chinese translation is not installed; standard buttons read "
                 "OK/Cancel (scripts/setup installs qt6-translations-l10n)"
              << std::endl;
  }
  int faults = 0;
  novrel::gallery::GalleryOptions options;
  options.bin_dir = QCoreApplication::applicationDirPath().toStdString();
  options.demo_data = demo_data;
  faults +=
      novrel::gallery::walk_every_window(options, [&](QWidget& window, const std::string& name) {
        const fs::path file = out_dir / (name + ".png");
        if (window.grab().save(QString::fromStdString(file.string()), "PNG")) {
          std::cout << file.string() << std::endl;
        } else {
          std::cerr << "cannot write " << file.string() << std::endl;
          ++faults;
        }
      });
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out_dir;
  fs::path demo_data;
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
  fs::create_directories(out_dir);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  try {
    return render_every_window(out_dir, demo_data);
  } catch (const std::exception& error) {
    std::cerr << "novrel-screenshots: " << error.what() << std::endl;
    return 1;
  }
}
