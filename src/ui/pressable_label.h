// A label that acts when the left mouse button is pressed on it ("刷新", "刷新好友列表").
#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <functional>
#include <utility>

namespace novrel::ui {

class PressableLabel final : public QLabel {
 public:
  PressableLabel(const QString& text, std::function<void()> pressed, QWidget* parent)
      : QLabel(text, parent), pressed_(std::move(pressed)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && pressed_) pressed_();
    QLabel::mousePressEvent(event);
  }

 private:
  std::function<void()> pressed_;
};

}  // namespace novrel::ui
