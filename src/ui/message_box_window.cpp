/*
 * Builds the message box over the core's MessageBoxLog. CoreEvents::messageLogged feeds a
 * MessageBoxModel that backs the list. A read-only edit shows the selected row's full text, and a
 * line shows the dropped count. There are export and clear buttons, plus a history button with a
 * label for history problems. The log and the model are both limited to
 * MessageBoxLog::kKeptDesktop. Each show and hide tells the log whether the window is visible, and
 * closing only hides it.
 */
#include "ui/message_box_window.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

#include "core/history/history_writer.h"
#include "core/text/charset.h"
#include "ui/core_events.h"
#include "ui/history_window.h"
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
  // Log and model keep the same number of entries, so an export holds what the list can show.
  log_.keep_last(MessageBoxLog::kKeptDesktop);
  setWindowTitle(QStringLiteral("消息盒子"));
  resize(396, 289);

  list_ = make_report_list(this, QStringLiteral("超级列表框1"), model_, {40, 60});
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { show_row_text(current); });

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("编辑框1"));
  text_->setReadOnly(true);

  dropped_ = new QLabel(this);
  dropped_->setObjectName(QStringLiteral("省略提示"));
  dropped_->hide();
  // Example: droppedChanged(3) shows "已省略 3 条较早的消息"; a clear emits 0, which empties and hides the
  // line.
  connect(model_, &MessageBoxModel::droppedChanged, this, [this](std::size_t dropped) {
    dropped_->setText(dropped == 0 ? QString()
                                   : QStringLiteral("已省略 %1 条较早的消息").arg(dropped));
    dropped_->setVisible(dropped != 0);
  });

  auto* export_button = new QPushButton(QStringLiteral("导出文件"), this);
  export_button->setObjectName(QStringLiteral("按钮1"));
  connect(export_button, &QPushButton::clicked, this, &MessageBoxWindow::export_file);
  auto* clear_button = new QPushButton(QStringLiteral("清空"), this);
  clear_button->setObjectName(QStringLiteral("按钮2"));
  connect(clear_button, &QPushButton::clicked, this, &MessageBoxWindow::clear_log);
  auto* history_button = new QPushButton(QStringLiteral("历史记录"), this);
  history_button->setObjectName(QStringLiteral("历史记录"));
  // The history button and its problem label sit at fixed positions outside the layouts built
  // below.
  history_button->setGeometry(312, 72, 72, 24);
  connect(history_button, &QPushButton::clicked, this, &MessageBoxWindow::open_history);

  history_ = new HistoryWindow(history_file(export_dir_), export_dir_, prompt_, this);
  history_problem_ = new QLabel(this);
  history_problem_->setObjectName(QStringLiteral("历史提示"));
  history_problem_->setGeometry(312, 104, 76, 176);
  history_problem_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  history_problem_->setTextFormat(Qt::PlainText);
  history_problem_->setWordWrap(true);
  history_problem_->setStyleSheet(QStringLiteral("color: #b00000"));
  history_problem_->hide();
  // An empty message hides the label; the same text also goes to the history window.
  connect(&events, &CoreEvents::historyProblem, this, [this](const QString& message) {
    history_problem_->setText(message);
    history_problem_->setToolTip(message);
    history_problem_->setVisible(!message.isEmpty());
    history_->show_problem(message);
  });

  auto* whole = new QHBoxLayout(this);
  whole->setContentsMargins(8, 8, 12, 8);
  auto* texts = new QVBoxLayout;
  // Stretch factors 128 and 112 split the column's height between list and text at about 8 to 7.
  texts->addWidget(list_, 128);
  texts->addWidget(text_, 112);
  texts->addWidget(dropped_);
  whole->addLayout(texts, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(export_button);
  buttons->addWidget(clear_button);
  buttons->addStretch(1);
  whole->addLayout(buttons);

  // Each logged entry is inserted at the top of the model, dropping the bottom row when the limit
  // is reached.
  connect(&events, &CoreEvents::messageLogged, model_, &MessageBoxModel::add_on_top);
  connect(&events, &CoreEvents::messageLogCleared, this, [this] {
    model_->clear();
    text_->clear();
  });
  set_alpha(this, 220);
}

QString MessageBoxWindow::dropped_text() const {
  // isVisibleTo(this) gives the same answer whether or not the window itself is shown.
  return dropped_->isVisibleTo(this) ? dropped_->text() : QString();
}

QString MessageBoxWindow::history_problem_text() const {
  return history_problem_->isVisibleTo(this) ? history_problem_->text() : QString();
}

void MessageBoxWindow::open_history() {
  history_->show();
  history_->raise();
  history_->activateWindow();
}

void MessageBoxWindow::show_row_text(const QModelIndex& current) {
  if (!current.isValid()) return;
  // The stored CRLFs become newlines here, while the list cells show them as spaces.
  text_->setPlainText(model_->text_at(current.row()).replace(QStringLiteral("\r\n"), "\n"));
}

void MessageBoxWindow::export_file() {
  // export_to_file gives the file name on success; the prompt text is built in GBK, with the name
  // appended as returned.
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
  // Runs on every show and hide, including the hide done by a close, so the log always knows the
  // window's visibility.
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
