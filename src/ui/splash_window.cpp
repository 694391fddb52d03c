/*
 * A frameless splash driven by one timer through three phases: fade-in, pause and fade-out. phase_
 * selects what each timeout does, and the timer is restarted with a different interval for each
 * phase. After the fade-out it hides, calls the login callback and deletes itself, so run is meant
 * to be called once per instance.
 */
#include "ui/splash_window.h"

#include <QBoxLayout>
#include <QLabel>
#include <QTimer>

#include "ui/window_effects.h"

namespace novrel::ui {

namespace {
constexpr int kPauseMs = 4000;
}  // namespace

SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), timer_(new QTimer(this)) {
  setWindowTitle(QString());
  resize(247, 88);
  auto* background = new QWidget(this);
  background->setObjectName(QStringLiteral("图片框1"));
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->addWidget(background);
  background->setAutoFillBackground(true);
  QPalette palette = background->palette();
  palette.setColor(QPalette::Window, QColor(232, 242, 252));
  background->setPalette(palette);
  auto* logo = new QLabel(QStringLiteral("QQ"), background);
  logo->setObjectName(QStringLiteral("图片框2"));
  logo->setFixedSize(56, 56);
  logo->setAlignment(Qt::AlignCenter);
  logo->setStyleSheet(QStringLiteral(
      "background:#2b7bd6;color:white;font-weight:bold;font-size:20px;border-radius:8px;"));
  auto* starting = new QLabel(QStringLiteral("正在启动NovrelQQ机器人助手.."), background);
  starting->setObjectName(QStringLiteral("标签1"));
  auto* motto = new QLabel(QStringLiteral("功能强大,永久免费,绿色无毒"), background);
  motto->setObjectName(QStringLiteral("标签2"));
  auto* row = new QHBoxLayout(background);
  row->setContentsMargins(8, 8, 3, 8);
  row->setSpacing(8);
  row->addWidget(logo);
  auto* texts = new QVBoxLayout;
  texts->addStretch(1);
  texts->addWidget(starting);
  texts->addStretch(1);
  texts->addWidget(motto);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  connect(timer_, &QTimer::timeout, this, &SplashWindow::step);
}

void SplashWindow::run(std::function<void()> open_login) {
  open_login_ = std::move(open_login);
  phase_ = 0;
  alpha_ = 1;
  set_alpha(this, alpha_);
  show();
  timer_->start(1);
}

void SplashWindow::step() {
  if (phase_ == 0) {
    // The fade-in adds 3 per 1 ms tick: starting from 1, alpha reaches 253 after 84 ticks, and the
    // 85th tick (256) ends the phase.
    alpha_ += 3;
    if (alpha_ <= 255) {
      set_alpha(this, alpha_);
      return;
    }
    phase_ = 1;
    timer_->start(kPauseMs);
    return;
  }
  if (phase_ == 1) {
    phase_ = 2;
    // The fade-out starts just under opaque and drops by 2 per 2 ms tick: 254, 252, ... 0 are
    // shown, and the step to -2 ends it.
    alpha_ = 254;
    set_alpha(this, alpha_);
    timer_->start(2);
    return;
  }
  alpha_ -= 2;
  if (alpha_ >= 0) {
    set_alpha(this, alpha_);
    return;
  }
  timer_->stop();
  hide();
  // The callback runs before deleteLater. Deletion waits for the event loop, so the splash still
  // exists while the callback runs.
  if (open_login_) open_login_();
  deleteLater();
}

}  // namespace novrel::ui
