/*
 * Builds the basic settings page as a column of rows and binds each control directly to a field of
 * the shared SettingsForm, so every edit is written into the form as it happens. The constructor
 * lays out the name and switches, then the font and colour rows, then the blacklist, and finally
 * calls show_form to fill the controls from the form. show_form sets values with each control's
 * signals blocked, so filling the page does not run the write-back handlers. The colour box and
 * the blacklist are also reshaped by core rules, on each change or on focus loss, and reshaped
 * text passes through the same change handlers.
 */
#include "ui/basic_settings_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>

#include "ui/focus_lost.h"
#include "ui/text.h"
#include "ui/text_room.h"

namespace novrel::ui {
namespace {

// The label is parented to `page`, which owns and deletes it; the caller still has to place it in
// a layout.
QLabel* add_label(QWidget* page, const char* name, const QString& text) {
  auto* label = new QLabel(text, page);
  label->setObjectName(QString::fromUtf8(name));
  return label;
}

// The lambda captures `field` by reference, so the bool must outlive the box; here it is always a
// member of form_, which the page holds by reference. Each toggle with signals unblocked writes
// the new state straight into that field.
QCheckBox* add_check_box(QWidget* page, const char* name, const QString& text, bool& field) {
  auto* box = new QCheckBox(text, page);
  box->setObjectName(QString::fromUtf8(name));
  QObject::connect(box, &QCheckBox::toggled, page, [&field](bool on) { field = on; });
  return box;
}

// The blocker keeps toggled from firing while the stored state is set, so showing a value neither
// writes it back nor runs other toggled handlers such as the colour box's enabling; show_form does
// that part itself.
void show_check(QCheckBox* box, bool on) {
  const QSignalBlocker block(box);
  box->setChecked(on);
}

}  // namespace

BasicSettingsPage::BasicSettingsPage(SettingsForm& form, QWidget* parent)
    : QWidget(parent), form_(form) {
  // The order of the build calls is the top-to-bottom order of the rows; show_form has to come
  // last because it uses every control pointer, and each stays null until its builder runs.
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(8, 6, 8, 6);
  page->setSpacing(3);
  build_name_and_switches(page);
  build_font(page);
  build_blacklist(page);
  show_form();
}

void BasicSettingsPage::build_name_and_switches(QVBoxLayout* page) {
  auto* name_row = new QHBoxLayout;
  name_row->addWidget(add_label(this, "标签7", QStringLiteral("机器人姓名：")));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("编辑框5"));
  hold_text(name_, QStringLiteral("NovrelQQ机器人"));
  name_row->addWidget(name_, 1);
  name_row->addStretch(1);
  page->addLayout(name_row);
  // Every keystroke replaces robot_name with the GBK form of the whole text.
  connect(name_, &QLineEdit::textChanged, this,
          [this](const QString& text) { form_.robot_name = to_gbk(text); });
  learning_ = add_check_box(this, "选择框4", QStringLiteral("允许学习（需打开自动回复 - @功能）"),
                            form_.allow_learning);
  member_notice_ = add_check_box(this, "选择框3", QStringLiteral("群员加入退出提示(限管理)"),
                                 form_.member_notice);
  page->addWidget(learning_);
  page->addWidget(member_notice_);
  page->addSpacing(4);
}

void BasicSettingsPage::build_font(QVBoxLayout* page) {
  auto* font_row = new QHBoxLayout;
  font_row->addWidget(add_label(this, "标签3", QStringLiteral("字号：")));
  font_size_ = new QComboBox(this);
  font_size_->setObjectName(QStringLiteral("组合框1"));
  font_row->addWidget(font_size_);
  // Fifteen items, "8" to "22", so index i stands for size 8 + i; for example index 4 shows "12".
  // The form keeps the index, not the size.
  for (int size = 8; size <= 22; ++size) font_size_->addItem(QString::number(size));
  connect(font_size_, &QComboBox::currentIndexChanged, this,
          [this](int index) { form_.font_size_index = index; });
  bold_ = add_check_box(this, "选择框5", QStringLiteral("粗"), form_.bold);
  italic_ = add_check_box(this, "选择框6", QStringLiteral("斜"), form_.italic);
  underline_ = add_check_box(this, "选择框7", QStringLiteral("下划"), form_.underline);
  font_row->addWidget(bold_);
  font_row->addWidget(italic_);
  font_row->addWidget(underline_);
  font_row->addStretch(1);
  page->addLayout(font_row);

  auto* colour_row = new QHBoxLayout;
  colour_row->addWidget(add_label(this, "标签4", QStringLiteral("颜色：")));
  random_colour_ = add_check_box(this, "选择框1", QStringLiteral("随机色"), form_.random_colour);
  colour_row->addWidget(random_colour_);
  colour_row->addWidget(add_label(this, "标签5", QStringLiteral("#")));
  colour_ = new QLineEdit(this);
  colour_->setObjectName(QStringLiteral("编辑框1"));
  // Six hexadecimal digits, the widest of them.
  hold_text(colour_, QStringLiteral("DDDDDD"));
  // The box is held at its minimum width, so the stretch after it takes the rest of the row.
  colour_->setMaximumWidth(colour_->minimumWidth());
  colour_row->addWidget(colour_);
  colour_row->addStretch(1);
  page->addLayout(colour_row);
  // This is connected after add_check_box's own toggled connection, and Qt runs slots in
  // connection order, so form_.random_colour is already updated when colour_edit_enabled reads the
  // form.
  connect(random_colour_, &QCheckBox::toggled, this,
          [this] { colour_->setEnabled(form_.colour_edit_enabled()); });
  connect(colour_, &QLineEdit::textChanged, this, &BasicSettingsPage::colour_changed);
  on_focus_lost(colour_, [this] { colour_left(); });
}

void BasicSettingsPage::build_blacklist(QVBoxLayout* page) {
  page->addSpacing(4);
  page->addWidget(add_label(this, "标签1", QStringLiteral("黑名单设置：")));
  blacklist_ = new QPlainTextEdit(this);
  blacklist_->setObjectName(QStringLiteral("过滤列表1"));
  // Room for two text lines plus both frame borders plus 8 pixels; with a line spacing of 16 and a
  // frame of 1 that is 32 + 2 + 8 = 42.
  blacklist_->setMinimumHeight(2 * blacklist_->fontMetrics().lineSpacing() +
                               2 * blacklist_->frameWidth() + 8);
  // Stretch 1 gives the blacklist all spare vertical space on the page.
  page->addWidget(blacklist_, 1);
  connect(blacklist_, &QPlainTextEdit::textChanged, this,
          [this] { form_.blacklist = to_gbk_crlf(blacklist_->toPlainText()); });
  on_focus_lost(blacklist_, [this] { blacklist_left(); });
}

void BasicSettingsPage::show_form() {
  {
    const QSignalBlocker block_name(name_);
    name_->setText(from_gbk(form_.robot_name));
    // Puts the cursor at the start, so a long name shows its beginning.
    name_->setCursorPosition(0);
    const QSignalBlocker block_size(font_size_);
    // An index at or past the item count shows no selection, for example 20 with 15 items gives
    // -1.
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
  // The toggled handler that would set this stayed silent under the blocker, so the enabled state
  // is set here directly.
  colour_->setEnabled(form_.colour_edit_enabled());
  colour_changed(colour_->text());  // an empty stored colour shows "0" like a typed one
}

// The typed text is converted to GBK and checked by colour_after_change. When the rule returns
// something else, setText fires textChanged and this method runs again with the new text, so
// form_.colour only ever receives a text the rule leaves as it is.
void BasicSettingsPage::colour_changed(const QString& text) {
  const std::string typed = to_gbk(text);
  const std::string shown = colour_after_change(typed);
  if (shown != typed) {
    colour_->setText(from_gbk(shown));  // comes back here with the new text
    return;
  }
  form_.colour = typed;
}

// The text replaced on focus loss reaches the form through textChanged and colour_changed, so it
// is still checked by colour_after_change.
void BasicSettingsPage::colour_left() {
  colour_->setText(from_gbk(colour_after_focus_lost(to_gbk(colour_->text()))));
}

// The rule works on the stored GBK CRLF text, not on the widget. The widget is only rewritten when
// the rule changed something, because setPlainText resets the cursor and the undo history; the
// rewrite fires textChanged, which stores the result in the form.
void BasicSettingsPage::blacklist_left() {
  const std::string one_line = blacklist_after_focus_lost(form_.blacklist);
  if (one_line != form_.blacklist) blacklist_->setPlainText(from_gbk_crlf(one_line));
}

}  // namespace novrel::ui
