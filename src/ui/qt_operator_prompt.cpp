/*
 * Carries each prompt to the UI thread through run_on_ui_thread, which blocks the calling thread
 * until the box or window closes; that is why the lambdas capture the caller's locals by
 * reference. Every box is built by make_message_box. ask_verify_code also watches the shutdown
 * signal while its window is open.
 */
#include "ui/qt_operator_prompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "ui/loading_popup.h"
#include "ui/text.h"
#include "ui/verify_code_window.h"

namespace novrel::ui {

void run_on_ui_thread(const std::function<void()>& work) {
  // On the UI thread the work runs directly, because a blocking queued call to the calling thread
  // would wait on itself.
  if (QThread::currentThread() == qApp->thread()) {
    work();
  } else {
    // The call is served by an event loop on the UI thread, including the one run in the
    // BackgroundCalls destructor.
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
  }
}

namespace {

// The title every message box has unless a message names its own.
QString program_title() {
  return QStringLiteral("NovrelQQ机器人");
}

int plain_message_box(QWidget* parent, const QString& title, const std::string& text,
                      QMessageBox::StandardButtons buttons,
                      QMessageBox::StandardButton default_button) {
  return make_message_box(parent, title, text, buttons, default_button)->exec();
}

}  // namespace

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, const QString& title,
                                              const std::string& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(title);
  // As plain text, any markup in the text is shown exactly as written.
  box->setTextFormat(Qt::PlainText);
  box->setText(from_gbk_crlf(text));
  box->setStandardButtons(buttons);
  box->setDefaultButton(default_button);
  // Yes and No without Qt's accelerator suffix; OK and Cancel come from Qt's translation.
  if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->setText(QStringLiteral("是"));
  if (QAbstractButton* no = box->button(QMessageBox::No)) no->setText(QStringLiteral("否"));
  return box;
}

void QtOperatorPrompt::show_message(const std::string& text) {
  run_on_ui_thread(
      [&] { plain_message_box(parent_, program_title(), text, QMessageBox::Ok, QMessageBox::Ok); });
}

void QtOperatorPrompt::show_titled_message(const std::string& title, const std::string& text) {
  run_on_ui_thread(
      [&] { plain_message_box(parent_, from_gbk(title), text, QMessageBox::Ok, QMessageBox::Ok); });
}

bool QtOperatorPrompt::confirm(const std::string& text) {
  bool ok = false;
  run_on_ui_thread([&] {
    // Any answer other than Ok, such as Cancel, counts as no.
    ok = plain_message_box(parent_, program_title(), text, QMessageBox::Ok | QMessageBox::Cancel,
                           QMessageBox::Ok) == QMessageBox::Ok;
  });
  return ok;
}

bool QtOperatorPrompt::ask_yes_no(const std::string& text) {
  bool yes = false;
  run_on_ui_thread([&] {
    yes = plain_message_box(parent_, program_title(), text, QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::Yes) == QMessageBox::Yes;
  });
  return yes;
}

bool QtOperatorPrompt::ask_verify_code(const std::string& picture,
                                       const std::function<std::string()>& refetch,
                                       std::string& code) {
  bool confirmed = false;
  run_on_ui_thread([&] {
    VerifyCodeWindow window(picture, refetch, parent_);
    // It is declared after the window, so it is destroyed before the window.
    AbortSignal::Subscription shutdown_watch;
    // Without a shutdown signal, the window waits for the operator alone.
    if (shutdown_) {
      shutdown_watch = shutdown_->subscribe([&window] {
        // The signal may be raised on another thread, so the reject is queued to the window's
        // thread rather than called directly.
        QMetaObject::invokeMethod(
            &window, [&window] { window.reject(); }, Qt::QueuedConnection);
      });
    }
    confirmed = window.exec() == QDialog::Accepted;
    // code is written only on acceptance; otherwise it keeps what the caller passed in.
    if (confirmed) code = to_gbk(window.code());
  });
  return confirmed;
}

void QtOperatorPrompt::set_busy(bool busy) {
  // Without a popup, the busy state is ignored.
  if (!popup_) return;
  run_on_ui_thread([&] { popup_->setVisible(busy); });
}

}  // namespace novrel::ui
