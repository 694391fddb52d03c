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

}  // namespace

TrayHandler::TrayHandler(QWidget* window) : QObject(window), window_(window) {}

bool TrayHandler::icon_shown() const {
  return icon_ != nullptr && icon_->isVisible();
}

bool TrayHandler::window_minimized() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  if (icon_ == nullptr) {
    icon_ = new QSystemTrayIcon(robot_icon(), this);
    icon_->setToolTip(QStringLiteral("NovrelQQ机器人"));
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger) restore_window();
            });
  }
  // Hiding from inside the state change confuses some window managers: do it right after.
  QTimer::singleShot(0, window_, [this] {
    if (!window_->isMinimized()) return;
    window_->hide();
    icon_->show();
  });
  return true;
}

void TrayHandler::restore_window() {
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
  if (icon_ != nullptr) icon_->hide();
}

}  // namespace novrel::ui
