// "QQ机器人 - By Novrel": the QQ number, password, initial status and notes of a sign-in.
// The window only checks and collects the input; whoever owns it runs the sign-in.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "core/common/operator_prompt.h"
#include "core/onebot/onebot_config.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace novrel::ui {

// What one sign-in attempt uses (GBK, trimmed as the sign-in trims them; notes untrimmed).
struct SignInInput {
  std::string account;
  std::string password;
  std::string notes;
  int status_index = 1;
  // The OneBot network instead of WebQQ: then only `link` (and the notes) count.
  bool onebot = false;
  onebot::StoredLink link;
};

class LoginWindow final : public QWidget {
  Q_OBJECT
 public:
  explicit LoginWindow(OperatorPrompt& prompt, QWidget* parent = nullptr);

  void set_account_text(const QString& text);
  void set_password_text(const QString& text);
  void set_notes_text(const QString& text);
  void set_status_index(int index);
  void set_version_caption(const QString& text);
  // Fills the OneBot fields (the stored link) and picks the OneBot network.
  void set_onebot_link(const onebot::StoredLink& link);
  // 0: WebQQ, 1: OneBot; the fields of the other network are hidden.
  void set_network_index(int index);
  // The first activation drops the window in; tests leave the effect out.
  void set_effects_enabled(bool on) { effects_enabled_ = on; }
  // What closing the window does (default: slide out, then end the process at once).
  void set_close_action(std::function<void()> action) { close_action_ = std::move(action); }

  // "登录" and Enter in the password box: the input checks, then signInRequested.
  void request_sign_in();
  // After a failed attempt: shown again, the two boxes trimmed.
  void attempt_failed();

 signals:
  // The input passed the checks; the window is hidden until the attempt ends.
  void signInRequested(const novrel::ui::SignInInput& input);

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The account (address) box while it is empty, else the password (token) box.
  void focus_first_empty_field();

  OperatorPrompt& prompt_;
  QComboBox* network_;
  QWidget* webqq_fields_;
  QWidget* onebot_fields_;
  QLineEdit* account_;
  QLineEdit* password_;
  QComboBox* status_;
  QLineEdit* onebot_address_;
  QLineEdit* onebot_token_;
  QComboBox* onebot_mode_;
  QPushButton* sign_in_button_;
  QLabel* version_;
  QLineEdit* notes_;
  bool effects_enabled_ = true;
  bool activated_once_ = false;
  bool closing_ = false;
  std::function<void()> close_action_;
};

}  // namespace novrel::ui
