#include "ui/window_effects.h"

#include <unistd.h>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <memory>

namespace novrel::ui {

void set_alpha(QWidget* window, int alpha) {
  window->setWindowOpacity(alpha / 255.0);
}

void wait_pumping(int milliseconds) {
  if (milliseconds <= 0) return;
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

namespace {

// Steps the opacity on a timer owned by the window, so the caller does not wait for it.
void animate_alpha(QWidget* window, int first, int step, int count) {
  auto* timer = new QTimer(window);
  auto done = std::make_shared<int>(0);
  QPointer<QWidget> target(window);
  QObject::connect(timer, &QTimer::timeout, window, [=] {
    ++*done;
    if (target) set_alpha(target, first + step * (*done - 1));
    if (*done >= count) timer->deleteLater();
  });
  timer->start(10);
}

}  // namespace

void fade_in_window(QWidget* window) {
  animate_alpha(window, 4, 4, 55);
}

void fade_out_window(QWidget* window) {
  animate_alpha(window, 192, -8, 25);
}

void drop_in_window(QWidget* window) {
  fade_in_window(window);
  QPointer<QWidget> target(window);
  window->move(window->x(), window->y() - 80);
  for (int i = 1; i <= 80 && target; ++i) {
    target->move(target->x(), target->y() + 1);
    wait_pumping(static_cast<int>(1.25 - i / 50.0));
  }
  wait_pumping(50);
  for (int i = 0; i < 5 && target; ++i) {
    target->move(target->x(), target->y() + 2);
    wait_pumping(10);
    if (!target) break;
    target->move(target->x(), target->y() - 2);
    wait_pumping(10);
  }
}

void slide_out_window(QWidget* window) {
  fade_out_window(window);
  QPointer<QWidget> target(window);
  for (int i = 0; i < 144 && target; ++i) {
    target->move(target->x(), target->y() + 1);
    wait_pumping(2);
  }
}

void reveal_window(QWidget* window, bool effects_enabled) {
  if (!effects_enabled) {
    set_alpha(window, 220);
    return;
  }
  // The drop-in pumps the event loop. Run from the activation event itself, it would pump while
  // Qt still hands that activation to the other windows, and a window deleted meanwhile (the
  // login window, once signed in) would then get it: the drop-in starts once the event is done.
  QTimer::singleShot(0, window, [window] { drop_in_window(window); });
}

void terminate_self() {
  ::_exit(0);
}

}  // namespace novrel::ui
