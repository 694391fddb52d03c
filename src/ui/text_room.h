// Room for text: sizes that hold a control's text whole in the font it has when called (the
// program's font at whatever size the display gives it), for controls that layouts alone
// would make too wide or too narrow.
#pragma once

#include <QString>

class QLineEdit;
class QPushButton;
class QTreeView;

namespace novrel::ui {

// The edit is at least wide enough to show `widest` whole ("000000" for a colour).
void hold_text(QLineEdit* edit, const QString& widest);

// The button is as wide as its text needs and no wider (small buttons such as "添加").
void fit_button_to_text(QPushButton* button);

// The list's `column` is at least wide enough for a number of `digits` digits.
void hold_digits(QTreeView* view, int column, int digits);

}  // namespace novrel::ui
