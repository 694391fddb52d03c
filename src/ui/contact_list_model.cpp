#include "ui/contact_list_model.h"

#include <string>
#include <unordered_map>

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

// Cells a new row still lacks, taken from the shown row of the same contact.
void keep_shown_cells(FriendRow& row, const FriendRow& shown) {
  if (row.qq.empty() && row.nick.empty()) {
    row.qq = shown.qq;
    row.nick = shown.nick;
  }
}
void keep_shown_cells(GroupRow& row, const GroupRow& shown) {
  if (row.number.empty() && row.name.empty()) {
    row.number = shown.number;
    row.name = shown.name;
  }
}
const std::string& contact_of(const FriendRow& row) {
  return row.uin;
}
const std::string& contact_of(const GroupRow& row) {
  return row.gid;
}

// The table's rows for the view, the shown cells kept where the new ones are not filled yet.
// Nothing when a refresh has just emptied the table: the shown rows stay until the new ones.
template <class Row>
std::optional<std::vector<Row>> rows_to_show(std::vector<Row> rows, const std::vector<Row>& shown,
                                             bool refreshing) {
  if (rows.empty() && refreshing) return std::nullopt;
  std::unordered_map<std::string, const Row*> by_contact;
  for (const Row& row : shown) by_contact.emplace(contact_of(row), &row);
  for (Row& row : rows) {
    if (const auto found = by_contact.find(contact_of(row)); found != by_contact.end()) {
      keep_shown_cells(row, *found->second);
    }
  }
  return rows;
}

}  // namespace

ContactListModel::ContactListModel(ContactTables tables, ContactList which, QObject* parent)
    : QAbstractTableModel(parent), tables_(tables), which_(which) {
  reload();
}

void ContactListModel::reload() {
  if (which_ == ContactList::Friends) {
    auto rows = rows_to_show(tables_.friends.rows(), friends_, refreshing_);
    if (!rows) return;
    beginResetModel();
    friends_ = std::move(*rows);
  } else {
    auto rows = rows_to_show(tables_.groups.rows(), groups_, refreshing_);
    if (!rows) return;
    beginResetModel();
    groups_ = std::move(*rows);
  }
  endResetModel();
}

void ContactListModel::set_refreshing(bool refreshing) {
  refreshing_ = refreshing;
  if (!refreshing) reload();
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
