/*
 * Presents a copy of the plug-in host's entries as a flat table. The first column is only a check
 * box for the switch; the other columns show text converted from GBK. Ticking the box tells the
 * host at once and updates the copy. reload() replaces the copy wholesale inside a model reset.
 */
#include "ui/plugin_list_model.h"

#include <array>

#include "ui/text.h"

namespace novrel::ui {
namespace {

// This is the column order. kColumnCount must stay last, because it sizes both the header titles
// and the column count.
enum Column { kSwitch, kFile, kName, kFormat, kVersion, kAuthor, kDescription, kColumnCount };

QString column_text(const PluginEntry& entry, int column) {
  switch (column) {
    case kFile:
      return from_gbk(entry.file);
    case kName:
      return from_gbk(entry.name);
    case kFormat:
      // The format column joins keyword, parameter and end marker into one string before
      // converting it.
      return from_gbk(entry.keyword + entry.parameter + entry.end_marker);
    case kVersion:
      return from_gbk(entry.version);
    case kAuthor:
      return from_gbk(entry.author);
    case kDescription:
      return from_gbk(entry.description);
    default:
      return {};
  }
}

}  // namespace

PluginListModel::PluginListModel(PluginHost& host, QObject* parent)
    : QAbstractTableModel(parent), host_(host), entries_(host.entries()) {}

int PluginListModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: no item has children.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int PluginListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant PluginListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const PluginEntry& entry = entries_[static_cast<std::size_t>(index.row())];
  if (index.column() == kSwitch) {
    if (role == Qt::CheckStateRole) return entry.enabled ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  // Tooltips repeat the display text, so a cut-off cell can still be read.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return column_text(entry, index.column());
  return {};
}

bool PluginListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != kSwitch || role != Qt::CheckStateRole ||
      index.row() >= rowCount()) {
    return false;
  }
  const bool enabled = value.value<Qt::CheckState>() == Qt::Checked;
  const auto row = static_cast<std::size_t>(index.row());
  // The host learns of the change first. The local copy is then updated to match, since data()
  // reads only the copy.
  host_.set_enabled(row, enabled);
  entries_[row].enabled = enabled;
  // Only the check state of this one cell has changed.
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags PluginListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // No column is editable; only the switch column is checkable.
  if (index.column() == kSwitch) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant PluginListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The first title is empty because the switch column has no header text.
  static const std::array<const char*, kColumnCount> titles{"",     "文件名", "名称", "格式",
                                                            "版本", "作者",   "简介"};
  if (section < 0 || section >= kColumnCount) return {};
  return QString::fromUtf8(titles[static_cast<std::size_t>(section)]);
}

void PluginListModel::reload() {
  beginResetModel();
  entries_ = host_.entries();
  endResetModel();
}

}  // namespace novrel::ui
