// Minimising the main window hides it behind a notification-area icon ("NovrelQQ机器人");
// a left click on the icon brings it back. The windows it owns follow it: those open when it
// went are hidden with it and shown again with it. Without a notification area the window is
// only minimised, so it cannot get lost. The icon's tooltip names the link's state.
// Lives on the UI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <vector>

class QWidget;

namespace novrel::ui {

class TrayHandler final : public QObject {
  Q_OBJECT
 public:
  // `tray_available` says whether there is a notification area (tests give their own answer).
  explicit TrayHandler(QWidget* window, std::function<bool()> tray_available =
                                            &QSystemTrayIcon::isSystemTrayAvailable);

  // The window was minimised: true when it went to the notification area.
  bool window_minimized();
  // The icon was clicked: the window shown in the normal state with the windows that went
  // with it, the icon removed.
  void restore_window();
  bool icon_shown() const;

  // The link's state for the tooltip ("在线", "正在重连…（原因）", ...).
  void set_state_text(const QString& text);
  QString tool_tip() const;

 private:
  void hide_to_tray();

  QWidget* window_;
  std::function<bool()> tray_available_;
  QSystemTrayIcon* icon_ = nullptr;
  QString state_text_;
  std::vector<QPointer<QWidget>> hidden_with_window_;
};

}  // namespace novrel::ui
