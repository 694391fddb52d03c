/*
 * Builds the "消息" page over a SettingsForm. Each control writes into its form field on every
 * change. show_form copies the form into the controls with their signals blocked, so filling them
 * writes nothing back. The percentage edit is also passed through percentage_after_focus_lost
 * whenever it loses focus. "词库编辑" calls the given callback when one was given.
 */
#include "ui/message_settings_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "ui/focus_lost.h"
#include "ui/text.h"
#include "ui/text_room.h"

namespace novrel::ui {
namespace {

QLabel* add_label(QWidget* page, const char* name, const QString& text) {
  auto* label = new QLabel(text, page);
  label->setObjectName(QString::fromUtf8(name));
  return label;
}

}  // namespace

MessageSettingsPage::MessageSettingsPage(SettingsForm& form,
                                         std::function<void()> show_reply_editor, QWidget* parent)
    : QWidget(parent), form_(form), show_reply_editor_(std::move(show_reply_editor)) {
  auto_reply_ = new QCheckBox(QStringLiteral("启动自动回复"), this);
  auto_reply_->setObjectName(QStringLiteral("选择框2"));
  // Each toggle writes the form at once; there is no separate apply step on this page.
  connect(auto_reply_, &QCheckBox::toggled, this, [this](bool on) { form_.auto_reply = on; });

  auto* editor_button = new QPushButton(QStringLiteral("词库编辑"), this);
  editor_button->setObjectName(QStringLiteral("按钮4"));
  connect(editor_button, &QPushButton::clicked, this, [this] {
    // With no callback given, the button does nothing.
    if (show_reply_editor_) show_reply_editor_();
  });

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(8, 6, 80, 6);
  page->setSpacing(3);
  auto* switch_row = new QHBoxLayout;
  switch_row->addWidget(auto_reply_);
  switch_row->addWidget(editor_button);
  switch_row->addStretch(1);
  page->addLayout(switch_row);

  auto* chance_row = new QHBoxLayout;
  chance_row->setSpacing(3);
  chance_row->addWidget(add_label(this, "标签11", QStringLiteral("群回复几率(列表)：")));
  // The edits start empty; show_form at the end of the constructor fills every control from the
  // form.
  percentage_ = add_text_edit("编辑框7", form_.reply_probability);
  on_focus_lost(percentage_, [this] { percentage_left(); });
  hold_text(percentage_, QStringLiteral("100"));
  // Pinning the maximum to the minimum width keeps the edit at the width set just above, however
  // wide the row grows.
  percentage_->setMaximumWidth(percentage_->minimumWidth());
  chance_row->addWidget(percentage_);
  chance_row->addWidget(add_label(this, "标签12", QStringLiteral("%")));
  chance_row->addStretch(1);
  page->addLayout(chance_row);

  page->addSpacing(4);
  page->addWidget(add_label(this, "标签10", QStringLiteral("窗口抖动回复：")));
  shake_reply_ = add_text_edit("编辑框6", form_.shake_reply);
  page->addWidget(shake_reply_);
  page->addWidget(add_label(this, "标签6", QStringLiteral("无关键词默认回复：")));
  default_reply_ = add_text_edit("编辑框2", form_.default_reply);
  page->addWidget(default_reply_);
  page->addStretch(1);
  // Called last because it touches every control, so all of them must exist.
  show_form();
}

QLineEdit* MessageSettingsPage::add_text_edit(const char* name, std::string& field) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::fromUtf8(name));
  connect(edit, &QLineEdit::textChanged, this,
          [&field](const QString& text) { field = to_gbk(text); });
  return edit;
}

void MessageSettingsPage::show_form() {
  const auto show_text = [](QLineEdit* edit, const std::string& text) {
    // Without the blocker, textChanged would write each shown value back into the form.
    const QSignalBlocker block(edit);
    edit->setText(from_gbk(text));
    edit->setCursorPosition(0);
  };
  show_text(percentage_, form_.reply_probability);
  show_text(shake_reply_, form_.shake_reply);
  show_text(default_reply_, form_.default_reply);
  const QSignalBlocker block(auto_reply_);
  auto_reply_->setChecked(form_.auto_reply);
}

void MessageSettingsPage::percentage_left() {
  // This setText is not blocked, so the normalized percentage also reaches the form through
  // textChanged.
  percentage_->setText(from_gbk(percentage_after_focus_lost(to_gbk(percentage_->text()))));
}

}  // namespace novrel::ui
