/*
 * A window where the operator types a message for the target that open_send_dialog stored. send
 * converts the text to GBK with CR LF breaks and queues it as a friend or group send. The
 * auto-reply setting is read again on construction, activation, opening and each send: it shows or
 * hides the warning label and refuses a send while switched off. Closing only clears and hides the
 * window, so the same instance is reused.
 */
#include "ui/send_message_dialog.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/text/charset.h"
#include "ui/text.h"
#include "ui/text_room.h"
#include "ui/window_effects.h"

namespace novrel::ui {

SendMessageDialog::SendMessageDialog(OutgoingQueue& queue, const Snapshot<RobotSettings>& settings,
                                     OperatorPrompt& prompt, QWidget* parent)
    : QWidget(parent, Qt::Window), queue_(queue), settings_(settings), prompt_(prompt) {
  setWindowTitle(QStringLiteral("发送消息"));
  resize(247, 133);
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("编辑框1"));
  caption_ = new QLabel(QStringLiteral("与 对话中"), this);
  caption_->setObjectName(QStringLiteral("标签1"));
  caption_->setTextFormat(Qt::PlainText);
  // A long name may not widen the window.
  caption_->setMinimumWidth(1);
  caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  send_button_ = new QPushButton(QStringLiteral("发送"), this);
  send_button_->setObjectName(QStringLiteral("按钮8"));
  fit_button_to_text(send_button_);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(5, 2, 9, 6);
  whole->addWidget(edit_, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(caption_, 1);
  row->addWidget(send_button_);
  whole->addLayout(row);
  connect(send_button_, &QPushButton::clicked, this, &SendMessageDialog::send);
  switched_off_note_ = new QLabel(QStringLiteral("自动回复已关闭，消息不会发出。"), this);
  switched_off_note_->setObjectName(QStringLiteral("自动回复提示"));
  // The note sits at fixed coordinates outside the layouts, so it does not follow the window when
  // resized.
  switched_off_note_->setGeometry(8, 108, 232, 18);
  switched_off_note_->setStyleSheet(QStringLiteral("color: #c0392b;"));
  show_auto_reply_state();
  set_alpha(this, 220);
}

void SendMessageDialog::show_auto_reply_state() {
  switched_off_note_->setVisible(!settings_.get()->auto_reply);
}

bool SendMessageDialog::event(QEvent* event) {
  // Back from the settings window, say: the switch may have changed meanwhile.
  if (event->type() == QEvent::WindowActivate) show_auto_reply_state();
  return QWidget::event(event);
}

void SendMessageDialog::open_send_dialog(const SendTarget& target) {
  target_ = target;
  show_auto_reply_state();
  caption_->setText(QStringLiteral("与 ") + from_gbk(target.name) + QStringLiteral(" 聊天中"));
  show();
  raise();
  activateWindow();
}

void SendMessageDialog::send() {
  show_auto_reply_state();
  if (edit_->toPlainText().isEmpty()) {
    // The prompt takes GBK text; the static converts the message once, on first use.
    static const std::string kEmpty = utf8_to_gbk("请输入内容！");
    prompt_.show_message(kEmpty);
    return;
  }
  if (!settings_.get()->auto_reply) {
    // The queue would drop the message unsent; the text stays for when the switch is on.
    static const std::string kSwitchedOff = utf8_to_gbk("自动回复已关闭，消息未发送。");
    prompt_.show_message(kSwitchedOff);
    return;
  }
  const std::string text = to_gbk_crlf(edit_->toPlainText());
  // A friend send carries no group code. Any other kind queues nothing and leaves the text in the
  // edit.
  if (target_.kind == kSendFriend) {
    queue_.enqueue_send(kSendFriend, target_.target, text);
  } else if (target_.kind == kSendGroup) {
    queue_.enqueue_send(kSendGroup, target_.target, text, target_.group_code);
  } else {
    return;
  }
  // The edit is emptied only after a message was queued.
  edit_->clear();
}

void SendMessageDialog::closeEvent(QCloseEvent* event) {
  // Ignoring the close keeps the widget alive for reuse; the typed text is dropped here, unlike a
  // refused send.
  event->ignore();
  edit_->clear();
  hide();
}

}  // namespace novrel::ui
