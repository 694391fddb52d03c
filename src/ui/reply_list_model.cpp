/*
 * Presents the word database's editor rows as a two-column table without copying them. Each cell
 * is read from the database when asked for and converted from GBK; the model keeps only shown_,
 * the number of rows views know about. Edits go to the database first and are then announced to
 * views. catch_up turns rows appended beyond shown_ into inserted rows, while reload resets the
 * views after the whole copy is replaced.
 */
#include "ui/reply_list_model.h"

#include "ui/text.h"

namespace novrel::ui {

ReplyListModel::ReplyListModel(WordDatabase& words, QObject* parent)
    : QAbstractTableModel(parent),
      words_(words),
      shown_(static_cast<int>(words.editor_row_count())) {}

int ReplyListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_;
}

int ReplyListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QString ReplyListModel::cell(int row, int column) const {
  if (row < 0 || row >= rowCount()) return {};
  const WordPair pair = words_.editor_row(static_cast<std::size_t>(row));
  if (column == 0) return from_gbk(pair.keyword);
  if (column == 1) return from_gbk(pair.reply);
  return {};
}

QVariant ReplyListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return cell(index.row(), index.column());
}

QVariant ReplyListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == 0) return QStringLiteral("关键词");
  if (section == 1) return QStringLiteral("回复消息");
  return {};
}

void ReplyListModel::reload() {
  beginResetModel();
  shown_ = static_cast<int>(words_.editor_row_count());
  endResetModel();
}

void ReplyListModel::catch_up() {
  const int now = static_cast<int>(words_.editor_row_count());
  // Nothing is announced when no rows were appended. For example, with shown_ 5 and now 8, rows 5
  // to 7 are inserted.
  if (now <= shown_) return;
  beginInsertRows({}, shown_, now - 1);
  shown_ = now;
  endInsertRows();
}

void ReplyListModel::add_row(WordPair pair) {
  // Through the database, so a pair learned meanwhile keeps its place before this one.
  words_.add_editor_row(std::move(pair));
  // catch_up announces every row beyond shown_, so pairs appended just before this one are
  // inserted in the same call.
  catch_up();
}

bool ReplyListModel::remove_row(int row) {
  if (row < 0 || row >= rowCount()) return false;
  beginRemoveRows({}, row, row);
  words_.remove_editor_row(static_cast<std::size_t>(row));
  // shown_ drops before endRemoveRows, so rowCount already matches the database when views are
  // told of the removal.
  --shown_;
  endRemoveRows();
  return true;
}

bool ReplyListModel::set_cell(int row, int column, const QString& text) {
  if (row < 0 || row >= rowCount() || column < 0 || column > 1) return false;
  WordPair pair = words_.editor_row(static_cast<std::size_t>(row));
  (column == 0 ? pair.keyword : pair.reply) = one_line_cell(to_gbk(text));
  words_.set_editor_row(static_cast<std::size_t>(row), pair);
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::ToolTipRole});
  return true;
}

}  // namespace novrel::ui
