// The settings page "插件": the plug-in list with its switches and "刷新". UI thread; the
// refresh runs on a thread of its own, so the window never waits for a plug-in.
#pragma once

#include <QWidget>

#include "core/plugins/plugin_host.h"
#include "ui/off_thread.h"

class QTreeView;

namespace novrel::ui {

class PluginListModel;

class PluginSettingsPage final : public QWidget {
  Q_OBJECT
 public:
  explicit PluginSettingsPage(PluginHost& host, QWidget* parent = nullptr);

  // Shows the host's entries as they now stand.
  void show_plugins();
  // "刷新": finds the plug-ins anew and restores their stored switches off the UI thread; the
  // list shows the result when it is done.
  void refresh_plugins();
  PluginListModel& model() { return *model_; }

 private:
  PluginHost& host_;
  PluginListModel* model_;
  QTreeView* list_;
  BackgroundCalls calls_;  // last: its calls end before the rest of the page goes
};

}  // namespace novrel::ui
