// The operator as the desktop program asks them: modal message boxes, the verify-code window
// and the loading popup. Safe to call from any thread: calls from other threads are carried
// out on the UI thread while the caller waits.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "core/common/abort_signal.h"
#include "core/common/operator_prompt.h"

namespace novrel::ui {

class LoadingPopup;

class QtOperatorPrompt final : public OperatorPrompt {
 public:
  // A raised `shutdown` answers an open verify-code window with a cancel: a thread that waits
  // on the operator must not hold the program's end.
  explicit QtOperatorPrompt(LoadingPopup* popup = nullptr, AbortSignal* shutdown = nullptr)
      : popup_(popup), shutdown_(shutdown) {}
  void set_parent_window(QWidget* parent) { parent_ = parent; }

  void show_message(const std::string& text) override;
  void show_titled_message(const std::string& title, const std::string& text) override;
  bool confirm(const std::string& text) override;
  bool ask_yes_no(const std::string& text) override;
  bool ask_verify_code(const std::string& picture, const std::function<std::string()>& refetch,
                       std::string& code) override;
  void set_busy(bool busy) override;

 private:
  QPointer<QWidget> parent_;
  LoadingPopup* popup_;
  AbortSignal* shutdown_;
};

// A message box as the operator sees it: `text` (GBK) shown as plain text, never as rich text
// (texts come from servers and friends too), under `title`.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, const QString& title,
                                              const std::string& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button);

// Runs `work` on the UI thread and waits for it when called from another thread.
void run_on_ui_thread(const std::function<void()>& work);

}  // namespace novrel::ui
