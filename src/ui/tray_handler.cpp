/*
 * Hides the main window and its open secondary windows behind a tray icon when minimised, and
 * restores them on a Trigger activation of the icon. The icon is created on the first minimise
 * that finds a tray, then shown and hidden rather than created again. hidden_with_window_ records
 * which owned windows to show again. It holds them by QPointer, so any destroyed meanwhile are
 * skipped.
 */
#include "ui/tray_handler.h"

#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace novrel::ui {

namespace {

QIcon robot_icon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(43, 123, 214));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 28, 28);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(14);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Q"));
  return QIcon(pixmap);
}

// The secondary windows of `window` that are on screen now. Dialogs and pop-ups are left
// alone: hiding a modal message box would answer it.
std::vector<QPointer<QWidget>> open_owned_windows(QWidget* window) {
  std::vector<QPointer<QWidget>> open;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (child->windowType() == Qt::Window && child->isVisible()) open.emplace_back(child);
  }
  return open;
}

}  // namespace

TrayHandler::TrayHandler(QWidget* window, std::function<bool()> tray_available)
    : QObject(window), window_(window), tray_available_(std::move(tray_available)) {}

bool TrayHandler::icon_shown() const {
  return icon_ != nullptr && icon_->isVisible();
}

QString TrayHandler::tool_tip() const {
  const QString name = QStringLiteral("NovrelQQ机器人");
  return state_text_.isEmpty() ? name : name + QStringLiteral(" - ") + state_text_;
}

void TrayHandler::set_state_text(const QString& text) {
  state_text_ = text;
  if (icon_ != nullptr) icon_->setToolTip(tool_tip());
}

bool TrayHandler::window_minimized() {
  // Returning false leaves the window merely minimised on the taskbar.
  if (!tray_available_()) return false;
  if (icon_ == nullptr) {
    icon_ = new QSystemTrayIcon(robot_icon(), this);
    icon_->setToolTip(tool_tip());
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger) restore_window();
            });
  }
  // Hiding from inside the state change confuses some window managers: do it right after.
  QTimer::singleShot(0, window_, [this] { hide_to_tray(); });
  return true;
}

void TrayHandler::hide_to_tray() {
  // If the window was restored before this deferred call ran, nothing is hidden.
  if (!window_->isMinimized()) return;
  for (QPointer<QWidget>& owned : open_owned_windows(window_)) {
    owned->hide();
    // Only the windows recorded here are shown again by restore_window, which then empties the
    // list.
    hidden_with_window_.push_back(std::move(owned));
  }
  window_->hide();
  icon_->show();
}

void TrayHandler::restore_window() {
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
  for (const QPointer<QWidget>& owned : hidden_with_window_) {
    // A window destroyed while hidden leaves a null pointer here and is skipped.
    if (owned) owned->show();
  }
  hidden_with_window_.clear();
  if (icon_ != nullptr) icon_->hide();
}

}  // namespace novrel::ui
