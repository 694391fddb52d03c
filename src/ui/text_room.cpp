/*
 * Computes widths from the widget's current font and style so that a given text fits. A line edit
 * is sized through the style's size-from-contents, a push button gets a fixed width, and a tree
 * view column gets a wider header section. The edit and column functions only grow the width, so a
 * later call with narrower text keeps the larger size.
 */
#include "ui/text_room.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTreeView>
#include <algorithm>

namespace novrel::ui {

namespace {
// QLineEdit keeps two pixels on either side of its text, and one for the cursor.
constexpr int kEditTextPadding = 2 * 2 + 1;
}  // namespace

void hold_text(QLineEdit* edit, const QString& widest) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  // The frame width is counted only when the edit draws a frame, so the style adds room for the
  // border only then.
  option.lineWidth = edit->hasFrame()
                         ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                         : 0;
  const QMargins margins = edit->textMargins();
  const QSize text(edit->fontMetrics().horizontalAdvance(widest) + kEditTextPadding +
                       margins.left() + margins.right(),
                   edit->fontMetrics().height());
  const QSize needed = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit);
  edit->setMinimumWidth(std::max(edit->minimumWidth(), needed.width()));
}

void fit_button_to_text(QPushButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  QStyle* style = button->style();
  const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
  const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
  // The width is the text width plus the style's button margin, a frame on each side and two spare
  // pixels. A fixed width keeps layouts from stretching the button.
  button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) + margin +
                        2 * frame + 2);
}

void hold_digits(QTreeView* view, int column, int digits) {
  const int margin =
      2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
  const int needed =
      view->fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0'))) + margin + 2;
  QHeaderView* header = view->header();
  header->resizeSection(column, std::max(header->sectionSize(column), needed));
}

}  // namespace novrel::ui
