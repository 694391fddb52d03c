// What the settings and reply-editor tests share: a temporary working folder, whole-file
// reads and writes, keyboard focus moved for real, and waiting for queued calls.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_folder.h"

namespace novrel::ui::test {

// A working folder with its "config" and "plugin" folders.
class TempFolder : public novrel::testing::TempFolder {
 public:
  TempFolder() : novrel::testing::TempFolder("novrel-ui-settings") {
    std::filesystem::create_directories(config());
    std::filesystem::create_directories(plugin());
  }

  const std::filesystem::path& root() const { return path(); }
  std::filesystem::path config() const { return root() / "config"; }
  std::filesystem::path plugin() const { return root() / "plugin"; }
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
