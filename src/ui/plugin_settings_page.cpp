/*
 * Builds the plug-in page around a PluginListModel. The host's refresh runs off the UI thread
 * through calls_, and the model reloads on the UI thread afterwards, only while the page lives.
 */
#include "ui/plugin_settings_page.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>

#include "ui/plugin_list_model.h"
#include "ui/pressable_label.h"
#include "ui/report_list.h"

namespace novrel::ui {

PluginSettingsPage::PluginSettingsPage(PluginHost& host, QWidget* parent)
    : QWidget(parent), host_(host), model_(new PluginListModel(host, this)) {
  list_ = make_report_list(this, QStringLiteral("接口列表"), model_, {20});

  auto* hint = new QLabel(QStringLiteral("发送“全部功能”即可获取可用功能"), this);
  hint->setObjectName(QStringLiteral("标签9"));
  auto* refresh = new PressableLabel(
      QStringLiteral("刷新"), [this] { refresh_plugins(); }, this);
  refresh->setObjectName(QStringLiteral("标签23"));
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(11, 6, 9, 4);
  page->addWidget(list_, 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(4, 0, 20, 0);
  row->addWidget(hint);
  row->addStretch(1);
  row->addWidget(refresh);
  page->addLayout(row);
}

void PluginSettingsPage::show_plugins() {
  // Reads the host's entries as they stand, without a refresh.
  model_->reload();
}

void PluginSettingsPage::refresh_plugins() {
  // The reload happens in the done callback, never in the work, because a model reset touches
  // views on the UI thread.
  calls_.run(this, [this] { host_.refresh_plugins(); }, [this] { model_->reload(); });
}

}  // namespace novrel::ui
