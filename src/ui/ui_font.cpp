#include "ui/ui_font.h"

#include <QApplication>
#include <QStringList>

namespace novrel::ui {

namespace {
constexpr double kPointSize = 9.0;
constexpr int kPlainDpi = 96;
}  // namespace

QFont program_font(int dpi) {
  QFont font;
  // The windows are full of Chinese; fontconfig's default face may hold none of it.
  font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("WenQuanYi Zen Hei"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei"),
                    QStringLiteral("Droid Sans Fallback"), QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(kPointSize * dpi / kPlainDpi);
  return font;
}

void use_program_font() {
  QApplication::setFont(program_font());
}

}  // namespace novrel::ui
