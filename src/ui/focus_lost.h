// Runs an action each time a widget loses the keyboard focus (the settings edits' rules).
#pragma once

#include <QEvent>
#include <QFocusEvent>
#include <QObject>
#include <QWidget>
#include <functional>
#include <utility>

namespace novrel::ui {

class FocusLostAction final : public QObject {
 public:
  FocusLostAction(QWidget* widget, std::function<void()> action)
      : QObject(widget), action_(std::move(action)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A context menu opening over the edit does not count as leaving it.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
      action_();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> action_;
};

inline void on_focus_lost(QWidget* widget, std::function<void()> action) {
  new FocusLostAction(widget, std::move(action));
}

}  // namespace novrel::ui
