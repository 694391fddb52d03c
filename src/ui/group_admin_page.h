// The settings page "群管": the group-administration switches and the list of managed groups
// with its three row edits.
#pragma once

#include <QWidget>
#include <array>

#include "core/settings/settings_form.h"

class QCheckBox;
class QLineEdit;
class QTreeView;

namespace novrel::ui {

class GroupAdminModel;

class GroupAdminPage final : public QWidget {
  Q_OBJECT
 public:
  explicit GroupAdminPage(SettingsForm& form, QWidget* parent = nullptr);

  // Shows the form's values and rows; no row is current afterwards.
  void show_form();
  void add_row();     // "添加"
  void delete_row();  // "删除"
  int current_row() const;
  GroupAdminModel& model() { return *model_; }

 private:
  void show_row_in_edits(int row);

  SettingsForm& form_;
  GroupAdminModel* model_;
  QCheckBox* group_admin_ = nullptr;
  QCheckBox* auto_agree_ = nullptr;
  QTreeView* list_ = nullptr;
  std::array<QLineEdit*, 3> cell_edits_{};  // "编辑框9", "编辑框8", "编辑框10"
};

}  // namespace novrel::ui
