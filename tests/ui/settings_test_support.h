// What the settings and reply-editor tests share: a temporary working folder, whole-file
// reads and writes, keyboard focus moved for real, and waiting for queued calls.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <unistd.h>

#include "support/temp_folder.h"

namespace novrel::ui::test {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("novrel-ui-settings-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter.fetch_add(1)));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "plugin");
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path plugin() const { return root_ / "plugin"; }

 private:
  std::filesystem::path root_;
};

using novrel::testing::read_bytes;
using novrel::testing::write_bytes;

// Shows `window` and makes it the active window, so focus moves as the operator's would.
inline bool show_active(QWidget* window) {
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}

// Puts the keyboard focus on `widget` (its window must be active).
inline void focus(QWidget* widget) {
  widget->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(widget->hasFocus()) << widget->objectName().toStdString();
}

// Types `text` key by key, Chinese characters too (QTest::keyClicks knows ASCII only).
inline void type_text(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Runs queued calls until `done` holds; false at the deadline.
inline bool process_until(const std::function<bool()>& done, int limit_ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace novrel::ui::test
