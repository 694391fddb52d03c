#include "ui/login_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "core/common/program_version.h"
#include "core/session/sign_in.h"
#include "core/text/charset.h"
#include "core/text/search.h"
#include "ui/text.h"
#include "ui/window_effects.h"

namespace novrel::ui {

namespace {

QLabel* place_label(QWidget* parent, const QString& name, const QString& text, int x, int y, int w,
                    int h) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(x, y, w, h);
  return label;
}

QWidget* place_panel(QWidget* parent, const QString& name, int x, int y, int w, int h,
                     const QColor& colour) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  panel->setGeometry(x, y, w, h);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, colour);
  panel->setPalette(palette);
  return panel;
}

}  // namespace

LoginWindow::LoginWindow(OperatorPrompt& prompt, QWidget* parent)
    : QWidget(parent, Qt::Window), prompt_(prompt) {
  setWindowTitle(QStringLiteral("QQ机器人 - By Novrel"));
  setFixedSize(251, 262);

  auto* notes_frame =
      place_panel(this, QStringLiteral("图片框2"), 0, 113, 248, 120, QColor(235, 243, 251));
  auto* banner =
      place_panel(this, QStringLiteral("图片框1"), 0, -2, 250, 114, QColor(43, 123, 214));
  auto* title = new QLabel(QStringLiteral("NovrelQQ机器人"), banner);
  title->setGeometry(16, 36, 220, 40);
  title->setStyleSheet(QStringLiteral("color:white;font-size:20px;font-weight:bold;"));

  network_ = new QComboBox(banner);
  network_->setObjectName(QStringLiteral("网络选择"));
  network_->setGeometry(160, 6, 82, 22);
  network_->addItems({QStringLiteral("WebQQ"), QStringLiteral("OneBot")});

  // The WebQQ fields and the OneBot fields take the same place; one set shows at a time.
  webqq_fields_ = new QWidget(this);
  webqq_fields_->setGeometry(0, 113, 251, 96);
  onebot_fields_ = new QWidget(this);
  onebot_fields_->setGeometry(0, 113, 251, 96);
  onebot_fields_->hide();
  QWidget* const fields = webqq_fields_;
  const auto below_banner = [](int y) { return y - 113; };

  place_label(fields, QStringLiteral("标签2"), QStringLiteral("QQ号"), 17, below_banner(126), 39,
              24);
  account_ = new QLineEdit(fields);
  account_->setObjectName(QStringLiteral("编辑框1"));
  account_->setGeometry(63, below_banner(122), 163, 25);
  account_->setMaxLength(11);
  account_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), account_));

  place_label(fields, QStringLiteral("标签4"), QStringLiteral("密码"), 24, below_banner(156), 30,
              24);
  password_ = new QLineEdit(fields);
  password_->setObjectName(QStringLiteral("编辑框2"));
  password_->setGeometry(63, below_banner(154), 163, 25);
  password_->setMaxLength(18);
  password_->setEchoMode(QLineEdit::Password);
  connect(password_, &QLineEdit::returnPressed, this, &LoginWindow::request_sign_in);

  place_label(fields, QStringLiteral("标签3"), QStringLiteral("状态"), 24, below_banner(183), 30,
              24);
  status_ = new QComboBox(fields);
  status_->setObjectName(QStringLiteral("组合框1"));
  status_->setGeometry(63, below_banner(184), 89, 25);
  status_->addItems({QStringLiteral("Q我吧"), QStringLiteral("我在线上"), QStringLiteral("离开"),
                     QStringLiteral("忙碌"), QStringLiteral("请勿打扰"), QStringLiteral("隐身")});
  status_->setCurrentIndex(1);

  place_label(onebot_fields_, QStringLiteral("OneBot地址标签"), QStringLiteral("地址"), 24,
              below_banner(126), 30, 24);
  onebot_address_ = new QLineEdit(onebot_fields_);
  onebot_address_->setObjectName(QStringLiteral("OneBot地址"));
  onebot_address_->setGeometry(63, below_banner(122), 163, 25);
  onebot_address_->setPlaceholderText(QStringLiteral("ws://127.0.0.1:6700/"));
  place_label(onebot_fields_, QStringLiteral("OneBot令牌标签"), QStringLiteral("令牌"), 24,
              below_banner(156), 30, 24);
  onebot_token_ = new QLineEdit(onebot_fields_);
  onebot_token_->setObjectName(QStringLiteral("OneBot令牌"));
  onebot_token_->setGeometry(63, below_banner(154), 163, 25);
  onebot_token_->setEchoMode(QLineEdit::Password);
  connect(onebot_token_, &QLineEdit::returnPressed, this, &LoginWindow::request_sign_in);
  place_label(onebot_fields_, QStringLiteral("OneBot模式标签"), QStringLiteral("模式"), 24,
              below_banner(183), 30, 24);
  onebot_mode_ = new QComboBox(onebot_fields_);
  onebot_mode_->setObjectName(QStringLiteral("OneBot模式"));
  onebot_mode_->setGeometry(63, below_banner(184), 89, 25);
  // Reverse: the address is the HOST:PORT the robot listens on.
  onebot_mode_->addItems({QStringLiteral("正向"), QStringLiteral("反向")});

  connect(network_, &QComboBox::currentIndexChanged, this, &LoginWindow::set_network_index);

  sign_in_button_ = new QPushButton(QStringLiteral("登录"), this);
  sign_in_button_->setObjectName(QStringLiteral("按钮1"));
  sign_in_button_->setGeometry(159, 182, 67, 25);
  connect(sign_in_button_, &QPushButton::clicked, this, &LoginWindow::request_sign_in);

  version_ = place_label(notes_frame, QStringLiteral("最新版本"), QLatin1String(kProgramVersion), 8,
                         95, 32, 16);
  version_->setTextFormat(Qt::PlainText);
  notes_ = new QLineEdit(notes_frame);
  notes_->setObjectName(QStringLiteral("编辑框3"));
  notes_->setGeometry(31, 96, 196, 16);
  notes_->setFrame(false);
  notes_->setText(QStringLiteral("欢迎使用NovrelQQ机器人"));

  // Invisible until the first activation drops it in.
  set_alpha(this, 0);
}

void LoginWindow::set_account_text(const QString& text) {
  account_->setText(text);
}
void LoginWindow::set_password_text(const QString& text) {
  password_->setText(text);
}
void LoginWindow::set_notes_text(const QString& text) {
  notes_->setText(text);
}
void LoginWindow::set_status_index(int index) {
  if (index >= 0 && index < status_->count()) status_->setCurrentIndex(index);
}
void LoginWindow::set_version_caption(const QString& text) {
  version_->setText(text);
}

void LoginWindow::set_onebot_link(const onebot::StoredLink& link) {
  onebot_address_->setText(QString::fromStdString(link.address));
  onebot_token_->setText(QString::fromStdString(link.token));
  onebot_mode_->setCurrentIndex(link.mode == onebot::LinkMode::Reverse ? 1 : 0);
  set_network_index(1);
}

void LoginWindow::set_network_index(int index) {
  if (index < 0 || index > 1) return;
  if (network_->currentIndex() != index) network_->setCurrentIndex(index);
  webqq_fields_->setVisible(index == 0);
  onebot_fields_->setVisible(index == 1);
}

void LoginWindow::request_sign_in() {
  if (!isEnabled()) return;
  SignInInput input;
  if (network_->currentIndex() == 1) {
    input.onebot = true;
    input.notes = to_gbk(notes_->text());
    input.link.mode = onebot_mode_->currentIndex() == 1 ? onebot::LinkMode::Reverse
                                                        : onebot::LinkMode::Forward;
    input.link.address = onebot_address_->text().trimmed().toStdString();
    input.link.token = onebot_token_->text().trimmed().toStdString();
    if (!onebot::connection_options(input.link)) {
      prompt_.show_message(utf8_to_gbk(input.link.mode == onebot::LinkMode::Forward
                                           ? "OneBot 地址应为 ws://主机:端口/"
                                           : "OneBot 监听地址应为 主机:端口"));
      return;
    }
    setEnabled(false);
    hide();
    emit signInRequested(input);
    return;
  }
  input.account = trim_spaces(to_gbk(account_->text()));
  input.password = trim_spaces(to_gbk(password_->text()));
  input.notes = to_gbk(notes_->text());
  input.status_index = status_->currentIndex();
  if (const std::string problem = SignIn::input_problem(input.account, input.password);
      !problem.empty()) {
    prompt_.show_message(problem);
    return;
  }
  setEnabled(false);
  hide();
  emit signInRequested(input);
}

void LoginWindow::attempt_failed() {
  account_->setText(from_gbk(trim_spaces(to_gbk(account_->text()))));
  password_->setText(from_gbk(trim_spaces(to_gbk(password_->text()))));
  setEnabled(true);
  show();
  activateWindow();
}

bool LoginWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::WindowActivate && !activated_once_) {
    activated_once_ = true;
    reveal_window(this, effects_enabled_);
  }
  return handled;
}

void LoginWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (closing_) return;
  closing_ = true;
  if (close_action_) {
    close_action_();
  } else {
    slide_out_window(this);
    terminate_self();
  }
  closing_ = false;
}

}  // namespace novrel::ui
