// Minimising the main window hides it behind a notification-area icon ("NovrelQQ机器人");
// a left click on the icon brings it back. Without a notification area the window is only
// minimised, so it cannot get lost.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QWidget;

namespace novrel::ui {

class TrayHandler final : public QObject {
  Q_OBJECT
 public:
  explicit TrayHandler(QWidget* window);

  // The window was minimised: true when it went to the notification area.
  bool window_minimized();
  // The icon was clicked: the window shown in the normal state, the icon removed.
  void restore_window();
  bool icon_shown() const;

 private:
  QWidget* window_;
  QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace novrel::ui
