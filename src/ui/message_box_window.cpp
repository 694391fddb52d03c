#include "ui/message_box_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

#include "core/text/charset.h"
#include "ui/core_events.h"
#include "ui/message_box_model.h"
#include "ui/report_list.h"
#include "ui/text.h"
#include "ui/window_effects.h"

namespace novrel::ui {

MessageBoxWindow::MessageBoxWindow(MessageBoxLog& log, CoreEvents& events, OperatorPrompt& prompt,
                                   std::filesystem::path export_dir, QWidget* parent)
    : QWidget(parent, Qt::Window),
      log_(log),
      prompt_(prompt),
      export_dir_(std::move(export_dir)),
      model_(new MessageBoxModel(MessageBoxLog::kKeptDesktop, this)) {
  log_.keep_last(MessageBoxLog::kKeptDesktop);
  setWindowTitle(QStringLiteral("消息盒子"));
  setFixedSize(396, 289);

  list_ = make_report_list(this, QStringLiteral("超级列表框1"), model_, {40, 60});
  list_->setGeometry(8, 8, 296, 128);
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { show_row_text(current); });

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("编辑框1"));
  text_->setGeometry(8, 144, 296, 112);
  text_->setReadOnly(true);

  dropped_ = new QLabel(this);
  dropped_->setObjectName(QStringLiteral("省略提示"));
  dropped_->setGeometry(8, 262, 296, 16);
  dropped_->hide();
  connect(model_, &MessageBoxModel::droppedChanged, this, [this](std::size_t dropped) {
    dropped_->setText(dropped == 0 ? QString()
                                   : QStringLiteral("已省略 %1 条较早的消息").arg(dropped));
    dropped_->setVisible(dropped != 0);
  });

  auto* export_button = new QPushButton(QStringLiteral("导出文件"), this);
  export_button->setObjectName(QStringLiteral("按钮1"));
  export_button->setGeometry(312, 8, 72, 24);
  connect(export_button, &QPushButton::clicked, this, &MessageBoxWindow::export_file);
  auto* clear_button = new QPushButton(QStringLiteral("清空"), this);
  clear_button->setObjectName(QStringLiteral("按钮2"));
  clear_button->setGeometry(312, 40, 72, 24);
  connect(clear_button, &QPushButton::clicked, this, &MessageBoxWindow::clear_log);

  connect(&events, &CoreEvents::messageLogged, model_, &MessageBoxModel::add_on_top);
  connect(&events, &CoreEvents::messageLogCleared, this, [this] {
    model_->clear();
    text_->clear();
  });
  set_alpha(this, 220);
}

QString MessageBoxWindow::dropped_text() const {
  return dropped_->isVisibleTo(this) ? dropped_->text() : QString();
}

void MessageBoxWindow::show_row_text(const QModelIndex& current) {
  if (!current.isValid()) return;
  text_->setPlainText(model_->text_at(current.row()).replace(QStringLiteral("\r\n"), "\n"));
}

void MessageBoxWindow::export_file() {
  if (const auto name = log_.export_to_file(export_dir_)) {
    prompt_.show_message(utf8_to_gbk("导出完毕，文件名为\r\n") + *name);
  } else {
    prompt_.show_message(utf8_to_gbk("导出失败"));
  }
}

void MessageBoxWindow::clear_log() {
  log_.clear();  // the rows go when CoreEvents reports it, after the entries queued before
  text_->clear();
}

void MessageBoxWindow::showEvent(QShowEvent* event) {
  log_.set_window_visible(true);
  QWidget::showEvent(event);
}

void MessageBoxWindow::hideEvent(QHideEvent* event) {
  log_.set_window_visible(false);
  QWidget::hideEvent(event);
}

void MessageBoxWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

}  // namespace novrel::ui
