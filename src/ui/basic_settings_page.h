// The settings page "基本": robot name, learning, member notices, font and blacklist.
#pragma once

#include <QWidget>

#include "core/settings/settings_form.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace novrel::ui {

class BasicSettingsPage final : public QWidget {
  Q_OBJECT
 public:
  // Every change of a control is written into `form` at once.
  explicit BasicSettingsPage(SettingsForm& form, QWidget* parent = nullptr);

  // Shows the form's values (after the store filled the form).
  void show_form();

 private:
  void build_name_and_switches(QVBoxLayout* page);
  void build_font(QVBoxLayout* page);
  void build_blacklist(QVBoxLayout* page);
  void colour_changed(const QString& text);
  void colour_left();
  void blacklist_left();

  SettingsForm& form_;
  QLineEdit* name_ = nullptr;
  QCheckBox* learning_ = nullptr;
  QCheckBox* member_notice_ = nullptr;
  QComboBox* font_size_ = nullptr;
  QCheckBox* bold_ = nullptr;
  QCheckBox* italic_ = nullptr;
  QCheckBox* underline_ = nullptr;
  QCheckBox* random_colour_ = nullptr;
  QLineEdit* colour_ = nullptr;
  QPlainTextEdit* blacklist_ = nullptr;
};

}  // namespace novrel::ui
