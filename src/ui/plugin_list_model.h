// "接口列表": the plug-in host's entries, one row each, with the switch as the first column's
// check box. Ticking or clearing it switches the plug-in at once.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "core/plugins/plugin_host.h"

namespace novrel::ui {

class PluginListModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit PluginListModel(PluginHost& host, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Shows the host's entries as they now stand.
  void reload();

 private:
  PluginHost& host_;
  std::vector<PluginEntry> entries_;
};

}  // namespace novrel::ui
