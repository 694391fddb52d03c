/*
 * Polls the shell every 100 ms on the UI thread until its main window is shown, not fully
 * transparent, and has a non-empty second column in every friend row. It then grabs the screen
 * area under the window's frame once and writes it as a PNG. It reports the file on standard
 * output or the failure on standard error. The timer is a child of the shell and deletes itself
 * after that one grab.
 */
#include "ui/main_window_grab.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <iostream>

#include "ui/desktop_shell.h"
#include "ui/main_window.h"

namespace novrel::ui {

namespace {

constexpr int kLookEveryMs = 100;

// Shown, no longer invisible, and the friend list with its numbers looked up.
bool ready_to_grab(MainWindow* window) {
  // A window that is visible but has opacity 0.0 would put none of itself into the grab, so it
  // counts as not ready.
  if (!window || !window->isVisible() || window->windowOpacity() == 0.0) return false;
  const QAbstractItemModel* friends = window->friend_view().model();
  if (!friends || friends->rowCount() == 0) return false;
  for (int row = 0; row < friends->rowCount(); ++row) {
    // Column 1 is where a friend's number appears; one empty cell makes this tick wait for the
    // next.
    if (friends->index(row, 1).data().toString().isEmpty()) return false;
  }
  return true;
}

}  // namespace

void grab_main_window_when_ready(DesktopShell& shell, const QString& file) {
  auto* timer = new QTimer(&shell);
  QObject::connect(timer, &QTimer::timeout, &shell, [&shell, timer, file] {
    MainWindow* window = shell.main_window();
    if (!ready_to_grab(window)) return;
    // Stopping first keeps further ticks from grabbing again; deleteLater is needed because the
    // timer is still inside its own timeout.
    timer->stop();
    timer->deleteLater();
    // grabWindow with window id 0 grabs the whole screen, so the frame's own coordinates select
    // the window together with its title bar and borders.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect frame = window->frameGeometry();
    const QPixmap picture =
        screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (picture.save(file, "PNG")) {
      std::cout << "main window: " << file.toStdString() << std::endl;
    } else {
      std::cerr << "cannot write " << file.toStdString() << std::endl;
    }
  });
  timer->start(kLookEveryMs);
}

}  // namespace novrel::ui
