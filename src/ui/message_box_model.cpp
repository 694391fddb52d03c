/*
 * Table model of at most kept_ rows in a deque, newest at index 0. When the deque is full,
 * add_on_top removes the bottom row before inserting. It counts that row in dropped_ and emits
 * droppedChanged. clear resets both the rows and the count.
 */
#include "ui/message_box_model.h"

#include <algorithm>

namespace novrel::ui {

MessageBoxModel::MessageBoxModel(std::size_t kept, QObject* parent)
    : QAbstractTableModel(parent), kept_(std::max<std::size_t>(kept, 1)) {}

void MessageBoxModel::add_on_top(const QString& category, const QString& time,
                                 const QString& text) {
  // Example: with kept 3 and rows [c, b, a], adding d removes a from row 2, dropped_ becomes 1,
  // and the rows are [d, c, b].
  if (rows_.size() >= kept_) {
    const int last = rowCount() - 1;
    beginRemoveRows({}, last, last);
    rows_.pop_back();
    endRemoveRows();
    ++dropped_;
    emit droppedChanged(dropped_);
  }
  beginInsertRows({}, 0, 0);
  rows_.push_front({category, time, text});
  endInsertRows();
}

void MessageBoxModel::clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
  // The signal fires only when the count really changes back to zero.
  if (dropped_ != 0) {
    dropped_ = 0;
    emit droppedChanged(dropped_);
  }
}

QString MessageBoxModel::text_at(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  return rows_[row][2];
}

int MessageBoxModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MessageBoxModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant MessageBoxModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  // One line in the list; the edit below shows the whole text.
  QString cell = rows_[index.row()][index.column()];
  return cell.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}

QVariant MessageBoxModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0:
      return QStringLiteral("类型");
    case 1:
      return QStringLiteral("时间");
    case 2:
      return QStringLiteral("信息内容");
    default:
      return {};
  }
}

}  // namespace novrel::ui
