/*
 * Builds the settings window as four tab pages that share one SettingsForm. Every page is refilled
 * from the form whenever the program shows the window. On close it stores the form, publishes a
 * settings snapshot and hides. make_settings_window creates the reply editor as a child of the
 * settings window and gives the message page a callback that raises it.
 */
#include "ui/settings_window.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QPointer>
#include <QTabWidget>
#include <memory>

#include "core/text/charset.h"
#include "ui/basic_settings_page.h"
#include "ui/group_admin_page.h"
#include "ui/message_settings_page.h"
#include "ui/plugin_settings_page.h"
#include "ui/reply_editor_window.h"
#include "ui/window_effects.h"

namespace novrel::ui {
SettingsWindow::SettingsWindow(SettingsWindowLinks links, std::function<void()> show_reply_editor,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), links_(links) {
  setWindowTitle(QStringLiteral("NovrelQQ机器人 - 设置"));
  resize(372, 278);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("选择夹1"));
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(6, 4, 12, 38);
  whole->addWidget(tabs_);
  basic_ = new BasicSettingsPage(links_.form);
  plugins_page_ = new PluginSettingsPage(links_.plugins);
  message_ = new MessageSettingsPage(links_.form, std::move(show_reply_editor));
  group_admin_ = new GroupAdminPage(links_.form);
  tabs_->addTab(basic_, QStringLiteral("基本"));
  tabs_->addTab(plugins_page_, QStringLiteral("插件"));
  tabs_->addTab(message_, QStringLiteral("消息"));
  tabs_->addTab(group_admin_, QStringLiteral("群管"));
  set_alpha(this, 220);
}

void SettingsWindow::show_form() {
  basic_->show_form();
  plugins_page_->show_plugins();
  message_->show_form();
  group_admin_->show_form();
}

void SettingsWindow::showEvent(QShowEvent* event) {
  // Shows that come from the window system, such as a restore, skip the refill, so values typed
  // but not yet saved stay in the pages.
  if (!event->spontaneous()) show_form();
  QWidget::showEvent(event);
}

void SettingsWindow::save_and_hide() {
  // Closing leaves the edit being typed in, so its rule applies before anything is stored
  // (a blacklist still holding line breaks would not fit its one-line value).
  if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
    focused->clearFocus();
  }
  if (!links_.store.save_settings(links_.form)) {
    links_.prompt.show_message(
        utf8_to_gbk("设置保存失败，请检查config文件夹是否可以写入。本次修改仍然生效。"));
  }
  // The snapshot is taken even when writing failed, so the changes still take effect, as the
  // prompt tells the operator.
  links_.store.take_settings_snapshot(links_.form);
  hide();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  save_and_hide();
}

SettingsWindow* make_settings_window(SettingsWindowLinks links, WordDatabase& words,
                                     CoreEvents& events, QWidget* parent) {
  // The callback must exist before the window, but the editor needs the window as its parent. The
  // shared QPointer lets the lambda see the editor once it is set, and it becomes null if the
  // editor is destroyed.
  auto editor = std::make_shared<QPointer<ReplyEditorWindow>>();
  OperatorPrompt& prompt = links.prompt;
  auto* window = new SettingsWindow(
      links,
      [editor] {
        // A call before the editor exists, or after it is gone, does nothing.
        if (!*editor) return;
        (*editor)->show();
        (*editor)->raise();
        (*editor)->activateWindow();
      },
      parent);
  *editor = new ReplyEditorWindow(words, events, prompt, window);
  return window;
}

}  // namespace novrel::ui
