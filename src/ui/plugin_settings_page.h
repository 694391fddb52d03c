// The settings page "插件": the plug-in list with its switches and "刷新".
#pragma once

#include <QWidget>

#include "core/plugins/plugin_host.h"

class QTreeView;

namespace novrel::ui {

class PluginListModel;

class PluginSettingsPage final : public QWidget {
  Q_OBJECT
 public:
  explicit PluginSettingsPage(PluginHost& host, QWidget* parent = nullptr);

  // Shows the host's entries as they now stand.
  void show_plugins();
  // "刷新": finds the plug-ins anew and restores their stored switches.
  void refresh_plugins();
  PluginListModel& model() { return *model_; }

 private:
  PluginHost& host_;
  PluginListModel* model_;
  QTreeView* list_;
};

}  // namespace novrel::ui
