#include "ui/message_settings_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "ui/focus_lost.h"
#include "ui/text.h"

namespace novrel::ui {
namespace {

void add_label(QWidget* page, const char* name, const QString& text, QRect place) {
  auto* label = new QLabel(text, page);
  label->setObjectName(QString::fromUtf8(name));
  label->setGeometry(place);
}

}  // namespace

MessageSettingsPage::MessageSettingsPage(SettingsForm& form,
                                         std::function<void()> show_reply_editor, QWidget* parent)
    : QWidget(parent), form_(form), show_reply_editor_(std::move(show_reply_editor)) {
  auto_reply_ = new QCheckBox(QStringLiteral("启动自动回复"), this);
  auto_reply_->setObjectName(QStringLiteral("选择框2"));
  auto_reply_->setGeometry(9, 27, 96, 16);
  connect(auto_reply_, &QCheckBox::toggled, this, [this](bool on) { form_.auto_reply = on; });

  auto* editor_button = new QPushButton(QStringLiteral("词库编辑"), this);
  editor_button->setObjectName(QStringLiteral("按钮4"));
  editor_button->setGeometry(104, 25, 58, 18);
  connect(editor_button, &QPushButton::clicked, this, [this] {
    if (show_reply_editor_) show_reply_editor_();
  });

  add_label(this, "标签11", QStringLiteral("群回复几率(列表)："), {8, 44, 106, 21});
  percentage_ = add_text_edit("编辑框7", {112, 45, 22, 18}, form_.reply_probability);
  on_focus_lost(percentage_, [this] { percentage_left(); });
  add_label(this, "标签12", QStringLiteral("%"), {139, 46, 13, 16});

  add_label(this, "标签10", QStringLiteral("窗口抖动回复："), {8, 70, 184, 16});
  shake_reply_ = add_text_edit("编辑框6", {8, 88, 258, 16}, form_.shake_reply);
  add_label(this, "标签6", QStringLiteral("无关键词默认回复："), {8, 109, 184, 16});
  default_reply_ = add_text_edit("编辑框2", {8, 126, 258, 16}, form_.default_reply);
  show_form();
}

QLineEdit* MessageSettingsPage::add_text_edit(const char* name, QRect place, std::string& field) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::fromUtf8(name));
  edit->setGeometry(place);
  connect(edit, &QLineEdit::textChanged, this,
          [&field](const QString& text) { field = to_gbk(text); });
  return edit;
}

void MessageSettingsPage::show_form() {
  const auto show_text = [](QLineEdit* edit, const std::string& text) {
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
  percentage_->setText(from_gbk(percentage_after_focus_lost(to_gbk(percentage_->text()))));
}

}  // namespace novrel::ui
