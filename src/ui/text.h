// GBK text of the core to and from Qt's Unicode strings.
#pragma once

#include <QString>
#include <string>

#include "core/text/charset.h"

namespace novrel::ui {

inline QString from_gbk(const std::string& gbk) {
  return QString::fromStdString(novrel::gbk_to_utf8(gbk));
}
inline std::string to_gbk(const QString& text) {
  return novrel::utf8_to_gbk(text.toStdString());
}

// Multi-line edits show LF; the core keeps CR LF line breaks.
inline std::string to_gbk_crlf(const QString& text) {
  QString crlf = text;
  crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\n', QStringLiteral("\r\n"));
  return to_gbk(crlf);
}
inline QString from_gbk_crlf(const std::string& gbk) {
  return from_gbk(gbk).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace novrel::ui
