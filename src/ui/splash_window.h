// The start-up splash: fades in, stays four seconds, fades out, then hands over to the login
// window and goes away.
#pragma once

#include <QWidget>
#include <functional>

class QTimer;

namespace novrel::ui {

class SplashWindow final : public QWidget {
  Q_OBJECT
 public:
  explicit SplashWindow(QWidget* parent = nullptr);

  // Runs the fades; `open_login` is called after the fade-out, then the splash deletes itself.
  void run(std::function<void()> open_login);

 private:
  void step();

  QTimer* timer_;
  std::function<void()> open_login_;
  int phase_ = 0;  // 0 fade in, 1 pause, 2 fade out
  int alpha_ = 1;
};

}  // namespace novrel::ui
