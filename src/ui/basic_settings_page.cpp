#include "ui/basic_settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>

#include "ui/focus_lost.h"
#include "ui/text.h"

namespace novrel::ui {
namespace {

QLabel* add_label(QWidget* page, const char* name, const QString& text, QRect place) {
  auto* label = new QLabel(text, page);
  label->setObjectName(QString::fromUtf8(name));
  label->setGeometry(place);
  return label;
}

QCheckBox* add_check_box(QWidget* page, const char* name, const QString& text, QRect place,
                         bool& field) {
  auto* box = new QCheckBox(text, page);
  box->setObjectName(QString::fromUtf8(name));
  box->setGeometry(place);
  QObject::connect(box, &QCheckBox::toggled, page, [&field](bool on) { field = on; });
  return box;
}

void show_check(QCheckBox* box, bool on) {
  const QSignalBlocker block(box);
  box->setChecked(on);
}

}  // namespace

BasicSettingsPage::BasicSettingsPage(SettingsForm& form, QWidget* parent)
    : QWidget(parent), form_(form) {
  build_name_and_switches();
  build_font();
  build_blacklist();
  show_form();
}

void BasicSettingsPage::build_name_and_switches() {
  add_label(this, "标签7", QStringLiteral("机器人姓名："), {11, 24, 72, 21});
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("编辑框5"));
  name_->setGeometry(80, 25, 82, 18);
  connect(name_, &QLineEdit::textChanged, this,
          [this](const QString& text) { form_.robot_name = to_gbk(text); });
  learning_ = add_check_box(this, "选择框4", QStringLiteral("允许学习（需打开自动回复 - @功能）"),
                            {12, 46, 246, 16}, form_.allow_learning);
  member_notice_ = add_check_box(this, "选择框3", QStringLiteral("群员加入退出提示(限管理)"),
                                 {12, 62, 168, 16}, form_.member_notice);
}

void BasicSettingsPage::build_font() {
  add_label(this, "标签3", QStringLiteral("字号："), {11, 97, 32, 21});
  font_size_ = new QComboBox(this);
  font_size_->setObjectName(QStringLiteral("组合框1"));
  font_size_->setGeometry(48, 96, 42, 20);
  for (int size = 8; size <= 22; ++size) font_size_->addItem(QString::number(size));
  connect(font_size_, &QComboBox::currentIndexChanged, this,
          [this](int index) { form_.font_size_index = index; });
  bold_ = add_check_box(this, "选择框5", QStringLiteral("粗"), {94, 98, 36, 16}, form_.bold);
  italic_ = add_check_box(this, "选择框6", QStringLiteral("斜"), {130, 98, 36, 16}, form_.italic);
  underline_ =
      add_check_box(this, "选择框7", QStringLiteral("下划"), {163, 98, 45, 16}, form_.underline);

  add_label(this, "标签4", QStringLiteral("颜色："), {11, 117, 32, 17});
  random_colour_ = add_check_box(this, "选择框1", QStringLiteral("随机色"), {51, 118, 57, 16},
                                 form_.random_colour);
  add_label(this, "标签5", QStringLiteral("#"), {111, 117, 8, 16});
  colour_ = new QLineEdit(this);
  colour_->setObjectName(QStringLiteral("编辑框1"));
  colour_->setGeometry(120, 117, 38, 16);
  connect(random_colour_, &QCheckBox::toggled, this,
          [this] { colour_->setEnabled(form_.colour_edit_enabled()); });
  connect(colour_, &QLineEdit::textChanged, this, &BasicSettingsPage::colour_changed);
  on_focus_lost(colour_, [this] { colour_left(); });
}

void BasicSettingsPage::build_blacklist() {
  add_label(this, "标签1", QStringLiteral("黑名单设置："), {8, 144, 85, 16});
  blacklist_ = new QPlainTextEdit(this);
  blacklist_->setObjectName(QStringLiteral("过滤列表1"));
  blacklist_->setGeometry(8, 164, 338, 64);
  connect(blacklist_, &QPlainTextEdit::textChanged, this,
          [this] { form_.blacklist = to_gbk_crlf(blacklist_->toPlainText()); });
  on_focus_lost(blacklist_, [this] { blacklist_left(); });
}

void BasicSettingsPage::show_form() {
  {
    const QSignalBlocker block_name(name_);
    name_->setText(from_gbk(form_.robot_name));
    name_->setCursorPosition(0);
    const QSignalBlocker block_size(font_size_);
    font_size_->setCurrentIndex(form_.font_size_index < font_size_->count() ? form_.font_size_index
                                                                            : -1);
    const QSignalBlocker block_colour(colour_);
    colour_->setText(from_gbk(form_.colour));
    const QSignalBlocker block_blacklist(blacklist_);
    blacklist_->setPlainText(from_gbk_crlf(form_.blacklist));
  }
  show_check(learning_, form_.allow_learning);
  show_check(member_notice_, form_.member_notice);
  show_check(bold_, form_.bold);
  show_check(italic_, form_.italic);
  show_check(underline_, form_.underline);
  show_check(random_colour_, form_.random_colour);
  colour_->setEnabled(form_.colour_edit_enabled());
  colour_changed(colour_->text());  // an empty stored colour shows "0" like a typed one
}

void BasicSettingsPage::colour_changed(const QString& text) {
  const std::string typed = to_gbk(text);
  const std::string shown = colour_after_change(typed);
  if (shown != typed) {
    colour_->setText(from_gbk(shown));  // comes back here with the new text
    return;
  }
  form_.colour = typed;
}

void BasicSettingsPage::colour_left() {
  colour_->setText(from_gbk(colour_after_focus_lost(to_gbk(colour_->text()))));
}

void BasicSettingsPage::blacklist_left() {
  const std::string one_line = blacklist_after_focus_lost(form_.blacklist);
  if (one_line != form_.blacklist) blacklist_->setPlainText(from_gbk_crlf(one_line));
}

}  // namespace novrel::ui
