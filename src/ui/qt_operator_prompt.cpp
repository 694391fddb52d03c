#include "ui/qt_operator_prompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "ui/loading_popup.h"
#include "ui/text.h"
#include "ui/verify_code_window.h"

namespace novrel::ui {

void run_on_ui_thread(const std::function<void()>& work) {
  if (QThread::currentThread() == qApp->thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
  }
}

namespace {

// Texts come from servers and friends too: never let Qt read them as rich text.
int plain_message_box(QWidget* parent, const std::string& text,
                      QMessageBox::StandardButtons buttons) {
  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("NovrelQQ机器人"));
  box.setTextFormat(Qt::PlainText);
  box.setText(from_gbk_crlf(text));
  box.setStandardButtons(buttons);
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec();
}

}  // namespace

void QtOperatorPrompt::show_message(const std::string& text) {
  run_on_ui_thread([&] { plain_message_box(parent_, text, QMessageBox::Ok); });
}

bool QtOperatorPrompt::confirm(const std::string& text) {
  bool ok = false;
  run_on_ui_thread([&] {
    ok = plain_message_box(parent_, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  });
  return ok;
}

bool QtOperatorPrompt::ask_verify_code(const std::string& picture,
                                       const std::function<std::string()>& refetch,
                                       std::string& code) {
  bool confirmed = false;
  run_on_ui_thread([&] {
    VerifyCodeWindow window(picture, refetch, parent_);
    confirmed = window.exec() == QDialog::Accepted;
    if (confirmed) code = to_gbk(window.code());
  });
  return confirmed;
}

void QtOperatorPrompt::set_busy(bool busy) {
  if (!popup_) return;
  run_on_ui_thread([&] { popup_->setVisible(busy); });
}

}  // namespace novrel::ui
