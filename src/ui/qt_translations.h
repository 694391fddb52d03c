// Qt's own texts in Chinese: the standard buttons (确定, 取消, 是, 否), the text-edit menus and
// the like, from qtbase_zh_CN.qm in Qt's translations folder (Debian: qt6-translations-l10n).
#pragma once

#include <QTranslator>
#include <memory>

namespace novrel::ui {

// Installs the translation on the application for as long as the returned object lives;
// nothing when the file is not installed (the texts stay English).
std::unique_ptr<QTranslator> install_qt_translations();

}  // namespace novrel::ui
