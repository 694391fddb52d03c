/*
 * Shows the settings form's group-administration rows as a flat three-column table, turning each
 * stored GBK string into a QString on the way out and back into GBK on the way in. Every change
 * goes through the form's own add, delete and set methods, wrapped in the model's begin/end or
 * dataChanged notifications, so attached views update with it.
 */
#include "ui/group_admin_model.h"

#include "ui/text.h"

namespace novrel::ui {
namespace {

// Column 0 is the group, 1 the members and 2 the reason; any other column gives nullptr, which
// cell turns into an empty string.
const std::string* column_text(const GroupAdminRow& row, int column) {
  switch (column) {
    case 0:
      return &row.group;
    case 1:
      return &row.members;
    case 2:
      return &row.reason;
    default:
      return nullptr;
  }
}

}  // namespace

int GroupAdminModel::rowCount(const QModelIndex& parent) const {
  // A valid parent would be a child level, and a flat table has none, so it gets zero rows.
  return parent.isValid() ? 0 : static_cast<int>(form_.group_admin_rows.size());
}

int GroupAdminModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QString GroupAdminModel::cell(int row, int column) const {
  // Out-of-range rows give an empty string, -1 ("no current row") included; the page relies on
  // this to clear its edits.
  if (row < 0 || row >= rowCount()) return {};
  const std::string* text =
      column_text(form_.group_admin_rows[static_cast<std::size_t>(row)], column);
  return text ? from_gbk(*text) : QString();
}

QVariant GroupAdminModel::data(const QModelIndex& index, int role) const {
  // The tooltip carries the same full text as the cell.
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return cell(index.row(), index.column());
}

QVariant GroupAdminModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0:
      return QStringLiteral("要管理的群");
    case 1:
      return QStringLiteral("黑名成员");
    case 2:
      return QStringLiteral("拒绝理由");
    default:
      return {};
  }
}

// Nothing changes here; the reset only makes views read the counts and cells again after the
// form's rows were replaced.
void GroupAdminModel::reload() {
  beginResetModel();
  endResetModel();
}

int GroupAdminModel::add_row() {
  // The new row's index is the old count: with 3 rows before, the new one is row 3.
  const int row = rowCount();
  beginInsertRows({}, row, row);
  form_.add_group_admin_row();
  endInsertRows();
  return row;
}

int GroupAdminModel::delete_row(int current) {
  if (current < 0 || current >= rowCount()) return -1;
  beginRemoveRows({}, current, current);
  // The form picks the row that becomes current, and that index is passed back unchanged.
  const int next = form_.delete_group_admin_row(current);
  endRemoveRows();
  return next;
}

bool GroupAdminModel::set_cell(int row, int column, const QString& text) {
  // If the form refuses the cell, false comes back and no signal is sent.
  if (!form_.set_group_admin_cell(row, column, to_gbk(text))) return false;
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::ToolTipRole});
  return true;
}

}  // namespace novrel::ui
