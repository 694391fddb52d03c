// The settings page "消息": the auto-reply switch, the reply-database editor, the group reply
// percentage, the shake reply and the default reply.
#pragma once

#include <QWidget>
#include <functional>

#include "core/settings/settings_form.h"

class QCheckBox;
class QLineEdit;

namespace novrel::ui {

class MessageSettingsPage final : public QWidget {
  Q_OBJECT
 public:
  // Every change of a control is written into `form` at once; "词库编辑" calls
  // `show_reply_editor`.
  MessageSettingsPage(SettingsForm& form, std::function<void()> show_reply_editor,
                      QWidget* parent = nullptr);

  void show_form();

 private:
  QLineEdit* add_text_edit(const char* name, std::string& field);
  void percentage_left();

  SettingsForm& form_;
  std::function<void()> show_reply_editor_;
  QCheckBox* auto_reply_ = nullptr;
  QLineEdit* percentage_ = nullptr;
  QLineEdit* shake_reply_ = nullptr;
  QLineEdit* default_reply_ = nullptr;
};

}  // namespace novrel::ui
