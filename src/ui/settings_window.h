// "NovrelQQ机器人 - 设置": the settings form on four pages. Closing it stores the form, publishes
// a new settings snapshot and hides the window; it is never destroyed while the robot runs.
#pragma once

#include <QWidget>
#include <functional>

#include "core/common/operator_prompt.h"
#include "core/plugins/plugin_host.h"
#include "core/robot/word_database.h"
#include "core/settings/settings_form.h"
#include "core/settings/settings_store.h"

class QTabWidget;

namespace novrel::ui {

class BasicSettingsPage;
class CoreEvents;
class GroupAdminPage;
class MessageSettingsPage;
class PluginSettingsPage;
class ReplyEditorWindow;

struct SettingsWindowLinks {
  SettingsForm& form;
  SettingsStore& store;
  PluginHost& plugins;
  OperatorPrompt& prompt;  // tells of a failed save
};

class SettingsWindow final : public QWidget {
  Q_OBJECT
 public:
  // "词库编辑" calls `show_reply_editor`.
  SettingsWindow(SettingsWindowLinks links, std::function<void()> show_reply_editor,
                 QWidget* parent = nullptr);

  // Shows the form's values and the plug-in list as they now stand. Runs on every show, so the
  // values the robot's start-up loaded appear without a call.
  void show_form();
  // What closing does: store, snapshot, hide.
  void save_and_hide();

  BasicSettingsPage& basic_page() { return *basic_; }
  PluginSettingsPage& plugin_page() { return *plugins_page_; }
  MessageSettingsPage& message_page() { return *message_; }
  GroupAdminPage& group_admin_page() { return *group_admin_; }
  QTabWidget& tabs() { return *tabs_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  SettingsWindowLinks links_;
  QTabWidget* tabs_;
  BasicSettingsPage* basic_;
  PluginSettingsPage* plugins_page_;
  MessageSettingsPage* message_;
  GroupAdminPage* group_admin_;
};

// The settings window over the robot's form, store and plug-ins, with its reply-database
// editor (a window of its own, owned by the settings window). `events` must be registered
// with the robot's observers: the editor shows pairs learned by chat through it.
SettingsWindow* make_settings_window(SettingsWindowLinks links, WordDatabase& words,
                                     CoreEvents& events, QWidget* parent);

}  // namespace novrel::ui
