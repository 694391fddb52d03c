/*
 * Builds the sign-in window and collects its input. Two field sets share one place under the
 * banner, and set_network_index shows one of them and moves the single sign-in button into the
 * visible grid. request_sign_in reads the visible set and checks it, then disables and hides the
 * window before emitting signInRequested. attempt_failed re-enables the window and shows it again.
 * event moves the focus to the first empty field on each show and reveals the window on its first
 * activation. closeEvent always ignores Qt's close and runs close_action_, or a slide-out followed
 * by termination.
 */
#include "ui/login_window.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "core/common/program_version.h"
#include "core/session/sign_in.h"
#include "core/text/charset.h"
#include "core/text/search.h"
#include "ui/text.h"
#include "ui/text_room.h"
#include "ui/window_effects.h"

namespace novrel::ui {

namespace {

// The label is created without a parent; the grid's addWidget reparents it to the grid's widget.
// Labels take column 0, right-aligned, which leaves columns 1 and 2 for the field.
QLabel* add_label(QGridLayout* grid, int row, const QString& name, const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// Without setAutoFillBackground, the Window colour set in the palette would not be painted behind
// the panel's children.
QWidget* coloured_panel(const QString& name, const QColor& colour) {
  auto* panel = new QWidget;
  panel->setObjectName(name);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, colour);
  panel->setPalette(palette);
  return panel;
}

// Label and field rows; the third row leaves its right end to the sign-in button.
QGridLayout* field_grid(QWidget* fields) {
  // Columns 1 and 2 stretch equally. In row 2 the status or mode box (column 1) and the sign-in
  // button (column 2) each get half of the field width, while the fields in rows 0 and 1 span both
  // columns.
  auto* grid = new QGridLayout(fields);
  grid->setContentsMargins(17, 8, 23, 4);
  grid->setHorizontalSpacing(7);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  return grid;
}

}  // namespace

LoginWindow::LoginWindow(OperatorPrompt& prompt, QWidget* parent)
    : QWidget(parent, Qt::Window), prompt_(prompt) {
  setWindowTitle(QStringLiteral("QQ机器人 - By Novrel"));
  resize(251, 262);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->setSpacing(0);

  auto* banner = coloured_panel(QStringLiteral("图片框1"), QColor(43, 123, 214));
  banner->setMinimumHeight(112);
  auto* title = new QLabel(QStringLiteral("NovrelQQ机器人"), banner);
  title->setStyleSheet(QStringLiteral("color:white;font-size:20px;font-weight:bold;"));
  network_ = new QComboBox(banner);
  network_->setObjectName(QStringLiteral("网络选择"));
  network_->addItems({QStringLiteral("WebQQ"), QStringLiteral("OneBot")});
  auto* banner_layout = new QGridLayout(banner);
  banner_layout->setContentsMargins(16, 6, 9, 6);
  banner_layout->addWidget(network_, 0, 1, Qt::AlignRight | Qt::AlignTop);
  banner_layout->addWidget(title, 1, 0, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
  // Row 1 takes the banner's extra height (minimum 112), so the title sits below the network box,
  // which stays at the top right.
  banner_layout->setRowStretch(1, 1);
  whole->addWidget(banner);

  // The WebQQ fields and the OneBot fields take the same place; one set shows at a time.
  auto* fields_area = new QWidget(this);
  auto* fields_layout = new QVBoxLayout(fields_area);
  fields_layout->setContentsMargins(0, 0, 0, 0);
  webqq_fields_ = new QWidget(fields_area);
  onebot_fields_ = new QWidget(fields_area);
  // The second set starts hidden, which matches network_ starting at index 0. From then on
  // set_network_index keeps the visible set and the box in step.
  onebot_fields_->hide();
  fields_layout->addWidget(webqq_fields_);
  fields_layout->addWidget(onebot_fields_);
  whole->addWidget(fields_area);

  QGridLayout* webqq = field_grid(webqq_fields_);
  add_label(webqq, 0, QStringLiteral("标签2"), QStringLiteral("QQ号"));
  account_ = new QLineEdit;
  account_->setObjectName(QStringLiteral("编辑框1"));
  // The validator allows digits only, and an empty box. Together with the 11-character limit, the
  // account text that reaches request_sign_in is numeric.
  account_->setMaxLength(11);
  account_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), account_));
  hold_text(account_, QStringLiteral("00000000000"));
  webqq->addWidget(account_, 0, 1, 1, 2);

  add_label(webqq, 1, QStringLiteral("标签4"), QStringLiteral("密码"));
  password_ = new QLineEdit;
  password_->setObjectName(QStringLiteral("编辑框2"));
  password_->setMaxLength(18);
  password_->setEchoMode(QLineEdit::Password);
  // Enter in the password box takes the same path as the button, including the isEnabled guard.
  connect(password_, &QLineEdit::returnPressed, this, &LoginWindow::request_sign_in);
  webqq->addWidget(password_, 1, 1, 1, 2);

  add_label(webqq, 2, QStringLiteral("标签3"), QStringLiteral("状态"));
  status_ = new QComboBox;
  status_->setObjectName(QStringLiteral("组合框1"));
  status_->addItems({QStringLiteral("Q我吧"), QStringLiteral("我在线上"), QStringLiteral("离开"),
                     QStringLiteral("忙碌"), QStringLiteral("请勿打扰"), QStringLiteral("隐身")});
  // Index 1 matches the default status_index of SignInInput, so an untouched box and a default
  // input agree.
  status_->setCurrentIndex(1);
  webqq->addWidget(status_, 2, 1);

  QGridLayout* onebot = field_grid(onebot_fields_);
  add_label(onebot, 0, QStringLiteral("OneBot地址标签"), QStringLiteral("地址"));
  onebot_address_ = new QLineEdit;
  onebot_address_->setObjectName(QStringLiteral("OneBot地址"));
  onebot_address_->setPlaceholderText(QStringLiteral("ws://127.0.0.1:6700/"));
  onebot->addWidget(onebot_address_, 0, 1, 1, 2);
  add_label(onebot, 1, QStringLiteral("OneBot令牌标签"), QStringLiteral("令牌"));
  onebot_token_ = new QLineEdit;
  onebot_token_->setObjectName(QStringLiteral("OneBot令牌"));
  onebot_token_->setEchoMode(QLineEdit::Password);
  // Enter in the token box also signs in, as Enter in the password box does.
  connect(onebot_token_, &QLineEdit::returnPressed, this, &LoginWindow::request_sign_in);
  onebot->addWidget(onebot_token_, 1, 1, 1, 2);
  add_label(onebot, 2, QStringLiteral("OneBot模式标签"), QStringLiteral("模式"));
  onebot_mode_ = new QComboBox;
  onebot_mode_->setObjectName(QStringLiteral("OneBot模式"));
  // Reverse: the address is the HOST:PORT the robot listens on.
  onebot_mode_->addItems({QStringLiteral("正向"), QStringLiteral("反向")});
  onebot->addWidget(onebot_mode_, 2, 1);

  // A pick in the box arrives here with the box already at that index, so set_network_index only
  // swaps the fields and the button.
  connect(network_, &QComboBox::currentIndexChanged, this, &LoginWindow::set_network_index);

  sign_in_button_ = new QPushButton(QStringLiteral("登录"));
  sign_in_button_->setObjectName(QStringLiteral("按钮1"));
  // The button starts in the first grid at row 2, column 2, next to the status box.
  // set_network_index moves it between the two grids.
  webqq->addWidget(sign_in_button_, 2, 2, Qt::AlignRight);
  connect(sign_in_button_, &QPushButton::clicked, this, &LoginWindow::request_sign_in);
  // The stretch takes any spare height between the fields and the notes strip, so the notes stay
  // at the bottom.
  whole->addStretch(1);

  auto* notes_frame = coloured_panel(QStringLiteral("图片框2"), QColor(235, 243, 251));
  auto* notes_layout = new QHBoxLayout(notes_frame);
  notes_layout->setContentsMargins(8, 4, 8, 4);
  // The label shows kProgramVersion as plain text until set_version_caption replaces it.
  version_ = new QLabel(QLatin1String(kProgramVersion));
  version_->setObjectName(QStringLiteral("最新版本"));
  version_->setTextFormat(Qt::PlainText);
  notes_ = new QLineEdit;
  notes_->setObjectName(QStringLiteral("编辑框3"));
  notes_->setFrame(false);
  // The notes text goes into every SignInInput converted but untrimmed, whichever network is
  // chosen.
  notes_->setText(QStringLiteral("欢迎使用NovrelQQ机器人"));
  notes_layout->addWidget(version_);
  notes_layout->addWidget(notes_, 1);
  whole->addWidget(notes_frame);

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
  // An out-of-range index, such as -1 or 6 for the six items, is ignored, and the box keeps its
  // last pick.
  if (index >= 0 && index < status_->count()) status_->setCurrentIndex(index);
}
void LoginWindow::set_version_caption(const QString& text) {
  version_->setText(text);
}

void LoginWindow::set_onebot_link(const onebot::StoredLink& link) {
  onebot_address_->setText(QString::fromStdString(link.address));
  onebot_token_->setText(QString::fromStdString(link.token));
  // Only LinkMode::Reverse maps to item 1; any other mode shows as the first item.
  onebot_mode_->setCurrentIndex(link.mode == onebot::LinkMode::Reverse ? 1 : 0);
  // Filling the fields does not switch the network; this call does, as if the operator had picked
  // index 1.
  set_network_index(1);
}

void LoginWindow::set_network_index(int index) {
  // Only indexes 0 and 1 exist; any other value leaves the window unchanged.
  if (index < 0 || index > 1) return;
  // When code passes a new index, setCurrentIndex re-enters this method through the
  // currentIndexChanged connection. The inner call finds the box already at the index and does the
  // swap. The outer call then finds the button already moved.
  if (network_->currentIndex() != index) network_->setCurrentIndex(index);
  webqq_fields_->setVisible(index == 0);
  onebot_fields_->setVisible(index == 1);
  // The sign-in button sits at the end of the shown set's last row.
  auto* from = static_cast<QGridLayout*>((index == 0 ? onebot_fields_ : webqq_fields_)->layout());
  auto* to = static_cast<QGridLayout*>((index == 0 ? webqq_fields_ : onebot_fields_)->layout());
  // The button moves only while it is still in the hidden grid, so repeated calls with the same
  // index leave it in place. Reparenting a widget into the other panel hides it, which is why
  // show() is called explicitly.
  if (from->indexOf(sign_in_button_) >= 0) {
    from->removeWidget(sign_in_button_);
    to->addWidget(sign_in_button_, 2, 2, Qt::AlignRight);
    sign_in_button_->show();
  }
}

void LoginWindow::request_sign_in() {
  // While an attempt runs the window is disabled, so a second click or Enter emits nothing.
  if (!isEnabled()) return;
  SignInInput input;
  if (network_->currentIndex() == 1) {
    input.onebot = true;
    input.notes = to_gbk(notes_->text());
    input.link.mode = onebot_mode_->currentIndex() == 1 ? onebot::LinkMode::Reverse
                                                        : onebot::LinkMode::Forward;
    // The address and token are trimmed and taken as UTF-8 std::string. connection_options decides
    // whether the mode and address give a usable link; if not, the message describes the address
    // form for the chosen mode and the window stays open.
    input.link.address = onebot_address_->text().trimmed().toStdString();
    input.link.token = onebot_token_->text().trimmed().toStdString();
    if (!onebot::connection_options(input.link)) {
      prompt_.show_message(utf8_to_gbk(input.link.mode == onebot::LinkMode::Forward
                                           ? "OneBot 地址应为 ws://主机:端口/"
                                           : "OneBot 监听地址应为 主机:端口"));
      return;
    }
    // The window is disabled and hidden before the signal, so a synchronous listener already finds
    // it out of the way. attempt_failed is what brings it back.
    setEnabled(false);
    hide();
    emit signInRequested(input);
    return;
  }
  // The account and password are converted to GBK before trim_spaces, so the check and the attempt
  // see the same bytes. input_problem returns an empty string when they pass; otherwise it returns
  // the message to show.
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
  // Both boxes get the same GBK trim_spaces pass the attempt used, converted back for display, so
  // the operator sees what was actually sent.
  account_->setText(from_gbk(trim_spaces(to_gbk(account_->text()))));
  password_->setText(from_gbk(trim_spaces(to_gbk(password_->text()))));
  setEnabled(true);
  show();
  activateWindow();
}

void LoginWindow::focus_first_empty_field() {
  const bool onebot = network_->currentIndex() == 1;
  QLineEdit* first = onebot ? onebot_address_ : account_;
  QLineEdit* second = onebot ? onebot_token_ : password_;
  (first->text().isEmpty() ? first : second)->setFocus();
}

bool LoginWindow::event(QEvent* event) {
  // Shown: the cursor waits where the operator types next, so Enter signs in once all is in.
  if (event->type() == QEvent::Show) focus_first_empty_field();
  const bool handled = QWidget::event(event);
  // activated_once_ limits the reveal to the first activation. Later activations only go through
  // QWidget::event.
  if (event->type() == QEvent::WindowActivate && !activated_once_) {
    activated_once_ = true;
    reveal_window(this, effects_enabled_);
  }
  return handled;
}

void LoginWindow::closeEvent(QCloseEvent* event) {
  // Qt's close is always ignored; the window goes away only through close_action_, or through the
  // slide-out and terminate_self.
  event->ignore();
  // closing_ stops a close that arrives while close_action_ is still running from running it a
  // second time. It is cleared afterwards so that a later close works again.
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
