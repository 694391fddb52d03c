// The rows of "超级列表框1" (类型, 时间, 信息内容), newest first, following the core's
// MessageBoxLog through CoreEvents. Keeps the newest `kept` rows and counts the ones dropped
// at the bottom since the last clear. UI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <deque>

namespace novrel::ui {

class MessageBoxModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit MessageBoxModel(std::size_t kept, QObject* parent = nullptr);

  void add_on_top(const QString& category, const QString& time, const QString& text);
  void clear();
  QString text_at(int row) const;
  std::size_t dropped() const { return dropped_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  void droppedChanged(std::size_t dropped);

 private:
  std::size_t kept_;
  std::size_t dropped_ = 0;
  std::deque<std::array<QString, 3>> rows_;
};

}  // namespace novrel::ui
