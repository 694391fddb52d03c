/*
 * A line edit capped at kMaxBytes GBK bytes by a validator. It switches to a framed white look on
 * focus-in and a flat pale look on focus-out. On focus-out it reports both its current text and
 * the text it held at focus-in, so the receiver can tell whether anything changed.
 */
#include "ui/signature_box.h"

#include <QFocusEvent>

#include "ui/text.h"

namespace novrel::ui {

QValidator::State GbkLengthValidator::validate(QString& input, int&) const {
  return to_gbk(input).size() <= limit_ ? Acceptable : Invalid;
}

SignatureBox::SignatureBox(QWidget* parent) : QLineEdit(parent) {
  setValidator(new GbkLengthValidator(kMaxBytes, this));
  // Opens white and without border; the first focus change sets the usual looks.
  setFrame(false);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, Qt::white);
  setPalette(palette);
}

void SignatureBox::set_editing_look(bool editing) {
  editing_look_ = editing;
  setFrame(editing);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, editing ? QColor(255, 255, 255) : QColor(248, 251, 253));
  setPalette(palette);
}

void SignatureBox::focusInEvent(QFocusEvent* event) {
  set_editing_look(true);
  text_at_focus_ = text();
  QLineEdit::focusInEvent(event);
}

void SignatureBox::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  set_editing_look(false);
  emit editingLeft(text(), text_at_focus_);
}

}  // namespace novrel::ui
