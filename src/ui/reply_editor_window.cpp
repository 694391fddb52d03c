/*
 * Edits the word database through a ReplyListModel. Selecting a row copies its cells into the two
 * edits, and keystrokes in those edits write back into the current row. Changes live only in the
 * model until save() checks for empty cells and saves the database. cancel() and closing reload
 * the database file; a show by the program reloads the model. Learned pairs reach the model
 * through wordPairLearned.
 */
#include "ui/reply_editor_window.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "core/text/charset.h"
#include "ui/core_events.h"
#include "ui/pressable_label.h"
#include "ui/reply_list_model.h"
#include "ui/report_list.h"
#include "ui/text.h"
#include "ui/window_effects.h"

namespace novrel::ui {

ReplyEditorWindow::ReplyEditorWindow(WordDatabase& words, CoreEvents& events,
                                     OperatorPrompt& prompt, QWidget* parent)
    : QWidget(parent, Qt::Window),
      words_(words),
      prompt_(prompt),
      model_(new ReplyListModel(words, this)) {
  setWindowTitle(QStringLiteral("词库编辑"));
  resize(360, 250);

  list_ = make_report_list(this, QStringLiteral("关键词列表"), model_, {110});
  // Focus by click only: a list focused from the keyboard would pick its first row by itself.
  list_->setFocusPolicy(Qt::ClickFocus);
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { show_row_in_edits(current.row()); });

  keyword_ = new QLineEdit(this);
  keyword_->setObjectName(QStringLiteral("编辑框3"));
  reply_ = new QLineEdit(this);
  reply_->setObjectName(QStringLiteral("编辑框4"));
  // Keystrokes only: showing a row in the edits must not write it back.
  connect(keyword_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_->set_cell(current_row(), 0, text); });
  connect(reply_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_->set_cell(current_row(), 1, text); });

  auto* add = new PressableLabel(
      QStringLiteral("添加"), [this] { add_row(); }, this);
  add->setObjectName(QStringLiteral("标签1"));
  auto* remove = new PressableLabel(
      QStringLiteral("删除"), [this] { delete_row(); }, this);
  remove->setObjectName(QStringLiteral("标签2"));

  auto* save_button = new QPushButton(QStringLiteral("保存"), this);
  save_button->setObjectName(QStringLiteral("按钮3"));
  connect(save_button, &QPushButton::clicked, this, &ReplyEditorWindow::save);
  auto* cancel_button = new QPushButton(QStringLiteral("取消"), this);
  cancel_button->setObjectName(QStringLiteral("按钮2"));
  connect(cancel_button, &QPushButton::clicked, this, &ReplyEditorWindow::cancel);

  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(8, 8, 14, 8);
  whole->setSpacing(4);
  whole->addWidget(list_, 1);
  auto* edits = new QHBoxLayout;
  edits->setSpacing(4);
  edits->addWidget(keyword_, 102);
  edits->addWidget(reply_, 179);
  edits->addSpacing(2);
  edits->addWidget(add);
  edits->addSpacing(2);
  edits->addWidget(remove);
  whole->addLayout(edits);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(save_button);
  buttons->addWidget(cancel_button);
  whole->addLayout(buttons);
  whole->addStretch(0);

  connect(&events, &CoreEvents::wordPairLearned, model_, &ReplyListModel::catch_up);
  set_alpha(this, 220);
}

int ReplyEditorWindow::current_row() const {
  const QModelIndex current = list_->currentIndex();
  // A result of -1 means no row is current.
  return current.isValid() ? current.row() : -1;
}

void ReplyEditorWindow::add_row() {
  const QString keyword = keyword_->text();
  const QString reply = reply_->text();
  // An empty edit is replaced by a placeholder keyword or reply rather than left empty.
  model_->add_row({keyword.isEmpty() ? utf8_to_gbk("-关键词-") : to_gbk(keyword),
                   reply.isEmpty() ? utf8_to_gbk("-回复-") : to_gbk(reply)});
}

void ReplyEditorWindow::delete_row() {
  const int current = current_row();
  if (current < 0) return;
  model_->remove_row(current);
  // The previous row becomes current, or row 0 when the first row was removed, or none when the
  // list is empty. Removing row 3 of 5 selects row 2; removing row 0 selects the new row 0.
  const int next = model_->rowCount() == 0 ? -1 : (current > 0 ? current - 1 : 0);
  list_->setCurrentIndex(next >= 0 ? model_->index(next, 0) : QModelIndex());
  // The edits are filled here directly, which also covers the case where next is -1.
  show_row_in_edits(next);
}

void ReplyEditorWindow::save() {
  // A row without keyword would answer every message, one without reply would not even come
  // back from the file whole: such a row stops the save, and the list keeps every change so
  // that the operator can mend it and save again.
  if (const auto row = words_.first_editor_row_with_empty_cell()) {
    const bool keyword = words_.editor_row(*row).keyword.empty();
    // The row is reported one-based: index 0 is shown as 第1行.
    prompt_.show_message(utf8_to_gbk("词库未保存：第" + std::to_string(*row + 1) + "行的" +
                                     (keyword ? "关键词" : "回复") + "为空，请填写后再保存。"));
    return;
  }
  const WordSaveResult saved = words_.save_word_database();
  // A failed save keeps the window open with every change.
  if (!saved) {
    prompt_.show_message(word_save_failure_text(saved));
    return;
  }
  hide();
}

void ReplyEditorWindow::cancel() {
  // The database is reloaded from its file first, then the model from the database, which drops
  // every unsaved change.
  words_.load_word_database();
  model_->reload();
  show_row_in_edits(-1);
  hide();
}

void ReplyEditorWindow::showEvent(QShowEvent* event) {
  // Hidden, the window holds no changes of its own: show the database as it now stands.
  if (!event->spontaneous()) {
    model_->reload();
    show_row_in_edits(-1);
  }
  QWidget::showEvent(event);
}

void ReplyEditorWindow::closeEvent(QCloseEvent* event) {
  // The close is refused and treated as 取消: unsaved changes are dropped and the window is hidden.
  event->ignore();
  cancel();
}

void ReplyEditorWindow::show_row_in_edits(int row) {
  // setText does not emit textEdited, so filling the edits writes nothing back to the model.
  keyword_->setText(model_->cell(row, 0));
  reply_->setText(model_->cell(row, 1));
}

}  // namespace novrel::ui
