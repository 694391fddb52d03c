// How the desktop names the link's state: "在线", "正在重连…" or "离线", the reason after it in
// full-width brackets ("离线（登录已失效）").
#pragma once

#include <QString>

#include "core/common/observer.h"

namespace novrel::ui {

inline QString connection_text(ConnectionState state, const QString& reason) {
  QString text;
  switch (state) {
    case ConnectionState::Online:
      text = QStringLiteral("在线");
      break;
    case ConnectionState::Reconnecting:
      text = QStringLiteral("正在重连…");
      break;
    case ConnectionState::Offline:
      text = QStringLiteral("离线");
      break;
  }
  if (!reason.isEmpty()) text += QStringLiteral("（") + reason + QStringLiteral("）");
  return text;
}

}  // namespace novrel::ui
