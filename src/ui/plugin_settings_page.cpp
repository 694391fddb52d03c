#include "ui/plugin_settings_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeView>

#include "ui/plugin_list_model.h"
#include "ui/pressable_label.h"

namespace novrel::ui {

PluginSettingsPage::PluginSettingsPage(PluginHost& host, QWidget* parent)
    : QWidget(parent), host_(host), model_(new PluginListModel(host, this)) {
  list_ = new QTreeView(this);
  list_->setObjectName(QStringLiteral("接口列表"));
  list_->setGeometry(11, 30, 330, 180);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setModel(model_);
  list_->header()->resizeSection(0, 20);

  auto* hint = new QLabel(QStringLiteral("发送“全部功能”即可获取可用功能"), this);
  hint->setObjectName(QStringLiteral("标签9"));
  hint->setGeometry(15, 215, 194, 16);
  auto* refresh = new PressableLabel(
      QStringLiteral("刷新"), [this] { refresh_plugins(); }, this);
  refresh->setObjectName(QStringLiteral("标签23"));
  refresh->setGeometry(288, 213, 32, 20);
}

void PluginSettingsPage::show_plugins() {
  model_->reload();
}

void PluginSettingsPage::refresh_plugins() {
  host_.refresh_plugins();
  model_->reload();
}

}  // namespace novrel::ui
