// The texts of the downloader window for one refresh of its display (GBK).
#pragma once

#include <optional>
#include <string>

#include "core/update/downloader.h"

namespace novrel {

struct DownloadDisplay {
  std::string speed;      // "下载速度: N KB"
  std::string done;       // "已经下载:N KB"
  std::string remaining;  // "剩余时间:N 秒"
  std::string total;      // "总大小:N KB"
  int percent = 0;
  std::string percent_text;           // "N%"
  std::optional<std::string> status;  // by phase; none leaves the status bar as it is
  bool completed = false;             // show the completion notice and close
};

DownloadDisplay format_download_display(const DownloadStats& stats);

}  // namespace novrel
