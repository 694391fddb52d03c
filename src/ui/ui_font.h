// The one font of every window: the desktop program and the screenshot program both set it, so
// what the pictures show is what the operator sees.
#pragma once

#include <QFont>

namespace novrel::ui {

// WenQuanYi Micro Hei at 9 points, with CJK fallbacks when it is not installed. `dpi` scales
// the point size as a display of that many dots per inch would (96 is the plain size).
QFont program_font(int dpi = 96);

// Makes program_font() the application's font; call once the QApplication exists.
void use_program_font();

}  // namespace novrel::ui
