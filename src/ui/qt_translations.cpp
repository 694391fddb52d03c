#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace novrel::ui {

std::unique_ptr<QTranslator> install_qt_translations() {
  auto translator = std::make_unique<QTranslator>();
  // Chinese whatever the system's locale: the whole program speaks it.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return nullptr;
  }
  QCoreApplication::installTranslator(translator.get());
  return translator;
}

}  // namespace novrel::ui
