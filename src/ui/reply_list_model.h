// "关键词列表": the reply database's editable copy as a table model (keyword, reply).
// The model holds no copy of the pairs: it reads the rows it shows from the database and keeps
// only how many it shows. Pairs learned by chat (on the poll thread) are only ever appended to
// the database, so the rows shown stay valid, and catching up means showing the rows beyond.
// UI thread only.
#pragma once

#include <QAbstractTableModel>
#include "core/robot/word_database.h"

namespace novrel::ui {

class ReplyListModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ReplyListModel(WordDatabase& words, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The database's editable copy was replaced (loaded).
  void reload();
  // Shows the rows appended to the database since the last look.
  void catch_up();
  void add_row(WordPair pair);
  bool remove_row(int row);
  // Column 0 is the keyword, column 1 the reply; false when no such cell exists.
  bool set_cell(int row, int column, const QString& text);
  QString cell(int row, int column) const;

 private:
  WordDatabase& words_;
  int shown_ = 0;
};

}  // namespace novrel::ui
