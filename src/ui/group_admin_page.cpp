/*
 * Builds the "群管" settings page: two switches written straight into the form, the group list
 * backed by GroupAdminModel, three edits that mirror the current row's cells, and the add and
 * delete buttons. The list's current row drives the edits, and keystrokes in an edit go back
 * through the model, so the list shows them too. The constructor ends with show_form, which loads
 * everything from the form and leaves no row current.
 */
#include "ui/group_admin_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeView>

#include "ui/group_admin_model.h"
#include "ui/report_list.h"
#include "ui/text_room.h"

namespace novrel::ui {

GroupAdminPage::GroupAdminPage(SettingsForm& form, QWidget* parent)
    : QWidget(parent), form_(form), model_(new GroupAdminModel(form, this)) {
  group_admin_ = new QCheckBox(QStringLiteral("启动群管系统"), this);
  group_admin_->setObjectName(QStringLiteral("选择框8"));
  // Each toggle writes into the form at once; show_form blocks these signals while it sets the
  // boxes from the form.
  connect(group_admin_, &QCheckBox::toggled, this, [this](bool on) { form_.group_admin = on; });
  auto_agree_ = new QCheckBox(QStringLiteral("启动自动同意"), this);
  auto_agree_->setObjectName(QStringLiteral("选择框9"));
  connect(auto_agree_, &QCheckBox::toggled, this, [this](bool on) { form_.auto_agree = on; });

  list_ = make_report_list(this, QStringLiteral("群管列表"), model_, {90, 150});
  // Focus by click only: a list focused from the keyboard would pick its first row by itself.
  list_->setFocusPolicy(Qt::ClickFocus);
  // Picking a row fills the edits; a current index that becomes invalid gives row -1, which
  // empties them.
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { show_row_in_edits(current.row()); });

  // Object names and stretch factors per column, indexed by the same column number as the model.
  const std::array<const char*, 3> names{"编辑框9", "编辑框8", "编辑框10"};
  const std::array<int, 3> widths{101, 163, 75};
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(8, 4, 8, 4);
  page->setSpacing(2);
  auto* switch_row = new QHBoxLayout;
  switch_row->addWidget(group_admin_);
  switch_row->addWidget(auto_agree_);
  switch_row->addStretch(1);
  page->addLayout(switch_row);
  page->addWidget(list_, 1);
  auto* edit_row = new QHBoxLayout;
  edit_row->setSpacing(0);
  for (int column = 0; column < 3; ++column) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromUtf8(names[column]));
    edit_row->addWidget(edit, widths[column]);
    // Keystrokes only: showing a row in the edits must not write it back.
    connect(edit, &QLineEdit::textEdited, this,
            [this, column](const QString& text) { model_->set_cell(current_row(), column, text); });
    cell_edits_[column] = edit;
  }

  auto* add_button = new QPushButton(QStringLiteral("添加"), this);
  add_button->setObjectName(QStringLiteral("按钮2"));
  fit_button_to_text(add_button);
  connect(add_button, &QPushButton::clicked, this, &GroupAdminPage::add_row);
  auto* delete_button = new QPushButton(QStringLiteral("删除"), this);
  delete_button->setObjectName(QStringLiteral("按钮3"));
  fit_button_to_text(delete_button);
  connect(delete_button, &QPushButton::clicked, this, &GroupAdminPage::delete_row);
  page->addLayout(edit_row);
  auto* button_row = new QHBoxLayout;
  button_row->setSpacing(0);
  button_row->addStretch(1);
  button_row->addWidget(add_button);
  button_row->addWidget(delete_button);
  page->addLayout(button_row);
  show_form();
}

void GroupAdminPage::show_form() {
  {
    // The blockers keep the toggled lambdas from writing the same values back into the form; both
    // end with the inner scope, before the reload.
    const QSignalBlocker block_admin(group_admin_);
    group_admin_->setChecked(form_.group_admin);
    const QSignalBlocker block_agree(auto_agree_);
    auto_agree_->setChecked(form_.auto_agree);
  }
  model_->reload();
  // The current index is cleared after the reset and before the edits are filled, so list and
  // edits agree: no row is current and row -1 empties all three edits.
  list_->setCurrentIndex({});
  show_row_in_edits(-1);
}

int GroupAdminPage::current_row() const {
  const QModelIndex current = list_->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void GroupAdminPage::add_row() {
  // The new row is not made current; the edits go on showing the row that was current.
  model_->add_row();
}

void GroupAdminPage::delete_row() {
  const int current = current_row();
  // Delete does nothing without a current row.
  if (current < 0) return;
  const int next = model_->delete_row(current);
  if (next >= 0) {
    // The row the form names becomes current, or none when it returns -1.
    list_->setCurrentIndex(model_->index(next, 0));
  } else {
    list_->setCurrentIndex({});
  }
  // The edits are filled again for the row now current, or emptied for -1.
  show_row_in_edits(next);
}

void GroupAdminPage::show_row_in_edits(int row) {
  for (int column = 0; column < 3; ++column) {
    cell_edits_[column]->setText(model_->cell(row, column));  // empty for no row
  }
}

}  // namespace novrel::ui
