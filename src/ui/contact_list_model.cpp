#include "ui/contact_list_model.h"

#include "ui/text.h"

namespace novrel::ui {

namespace {

template <class Row>
std::optional<Row> row_of(const std::vector<Row>& rows, int view_row) {
  if (view_row < 0 || view_row >= static_cast<int>(rows.size())) return std::nullopt;
  return rows[view_row];
}

// Copies row `row` (1-based) of `table` into `copy`; false when either lacks it.
template <class Table, class Row>
bool copy_row(const Table& table, int row, std::vector<Row>& copy) {
  Row value;
  if (row > static_cast<int>(copy.size()) || !table.row(row, value)) return false;
  copy[row - 1] = std::move(value);
  return true;
}

}  // namespace

ContactListModel::ContactListModel(ContactTables tables, ContactList which, QObject* parent)
    : QAbstractTableModel(parent), tables_(tables), which_(which) {
  reload();
}

void ContactListModel::reload() {
  beginResetModel();
  if (which_ == ContactList::Friends) {
    friends_ = tables_.friends.rows();
  } else {
    groups_ = tables_.groups.rows();
  }
  endResetModel();
}

void ContactListModel::reload_row(int row) {
  // A row the copy does not have means the table was rebuilt: its reset is on the way.
  const bool copied = which_ == ContactList::Friends ? copy_row(tables_.friends, row, friends_)
                                                     : copy_row(tables_.groups, row, groups_);
  if (copied) emit dataChanged(index(row - 1, 0), index(row - 1, 2));
}

std::optional<FriendRow> ContactListModel::friend_at(int view_row) const {
  return row_of(friends_, view_row);
}

std::optional<GroupRow> ContactListModel::group_at(int view_row) const {
  return row_of(groups_, view_row);
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(which_ == ContactList::Friends ? friends_.size() : groups_.size());
}

int ContactListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  if (index.column() == 0) return QString::number(index.row() + 1);
  if (which_ == ContactList::Friends) {
    const FriendRow& row = friends_[index.row()];
    return from_gbk(index.column() == 1 ? row.qq : row.nick);
  }
  const GroupRow& row = groups_[index.row()];
  return from_gbk(index.column() == 1 ? row.number : row.name);
}

QVariant ContactListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0:
      return QStringLiteral("ID");
    case 1:
      return QStringLiteral("QQ");
    case 2:
      return which_ == ContactList::Friends ? QStringLiteral("昵称") : QStringLiteral("名称");
    default:
      return {};
  }
}

}  // namespace novrel::ui
