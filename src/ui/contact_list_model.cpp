#include "ui/contact_list_model.h"

#include "ui/text.h"

namespace novrel::ui {

namespace {

std::array<QString, 3> cells_of(int number, const FriendRow& row) {
  return {QString::number(number), from_gbk(row.qq), from_gbk(row.nick)};
}
std::array<QString, 3> cells_of(int number, const GroupRow& row) {
  return {QString::number(number), from_gbk(row.number), from_gbk(row.name)};
}

template <class Table>
std::vector<std::array<QString, 3>> table_cells(const Table& table) {
  std::vector<std::array<QString, 3>> cells;
  int number = 0;
  for (const auto& row : table.rows()) cells.push_back(cells_of(++number, row));
  return cells;
}

template <class Table>
std::optional<std::array<QString, 3>> row_cells(const Table& table, int row) {
  typename std::remove_cvref_t<decltype(table.rows())>::value_type value;
  if (!table.row(row, value)) return std::nullopt;
  return cells_of(row, value);
}

}  // namespace

ContactListModel::ContactListModel(ContactLists& lists, ContactList which, QObject* parent)
    : QAbstractTableModel(parent), lists_(lists), which_(which) {
  rows_ = read_rows();
}

std::vector<ContactListModel::Cells> ContactListModel::read_rows() const {
  return which_ == ContactList::Friends ? table_cells(lists_.friends())
                                        : table_cells(lists_.groups());
}

std::optional<ContactListModel::Cells> ContactListModel::read_row(int row) const {
  return which_ == ContactList::Friends ? row_cells(lists_.friends(), row)
                                        : row_cells(lists_.groups(), row);
}

void ContactListModel::reload() {
  beginResetModel();
  rows_ = read_rows();
  endResetModel();
}

void ContactListModel::reload_row(int row) {
  const auto cells = read_row(row);
  // A row the copy does not have yet means the table was rebuilt: its reset is on the way.
  if (!cells || row > static_cast<int>(rows_.size())) return;
  rows_[row - 1] = *cells;
  emit dataChanged(index(row - 1, 0), index(row - 1, 2));
}

std::optional<FriendRow> ContactListModel::friend_at(int view_row) const {
  FriendRow row;
  if (which_ != ContactList::Friends || !lists_.friends().row(view_row + 1, row)) return {};
  return row;
}

std::optional<GroupRow> ContactListModel::group_at(int view_row) const {
  GroupRow row;
  if (which_ != ContactList::Groups || !lists_.groups().row(view_row + 1, row)) return {};
  return row;
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ContactListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  return rows_[index.row()][index.column()];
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
