// "群管列表": the settings form's group-administration rows as a table model. The page changes
// the rows through this model so the view always hears of it.
#pragma once

#include <QAbstractTableModel>
#include <string>

#include "core/settings/settings_form.h"

namespace novrel::ui {

class GroupAdminModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit GroupAdminModel(SettingsForm& form, QObject* parent = nullptr)
      : QAbstractTableModel(parent), form_(form) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The form's rows were replaced (loaded from the file).
  void reload();
  int add_row();                // "群号", "成员", "理由" at the end; its row
  int delete_row(int current);  // the row that becomes current, -1 for none
  bool set_cell(int row, int column, const QString& text);
  QString cell(int row, int column) const;

 private:
  SettingsForm& form_;
};

}  // namespace novrel::ui
