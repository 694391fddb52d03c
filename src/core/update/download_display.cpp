/*
 * Turns one snapshot of download statistics into the GBK texts of the downloader window: sizes and
 * speed in whole kilobytes, seconds left, the percentage and a status chosen by the phase.
 */
#include "core/update/download_display.h"

#include "core/text/charset.h"

namespace novrel {

DownloadDisplay format_download_display(const DownloadStats& stats) {
  // Integer division truncates, so 1536 bytes shows as "1 KB" and 1023 bytes as "0 KB".
  auto kb = [](std::int64_t bytes) { return std::to_string(bytes / 1024); };
  DownloadDisplay shown;
  shown.speed = utf8_to_gbk("下载速度: ") + kb(stats.speed) + " KB";
  shown.done = utf8_to_gbk("已经下载:") + kb(stats.done_size) + " KB";
  shown.remaining =
      utf8_to_gbk("剩余时间:") + std::to_string(stats.remaining_seconds) + utf8_to_gbk(" 秒");
  shown.total = utf8_to_gbk("总大小:") + kb(stats.total_size) + " KB";
  shown.percent = stats.percent;
  shown.percent_text = std::to_string(stats.percent) + "%";
  // Only Complete sets completed; NotStarted leaves status empty, so the window keeps its status
  // bar as it is.
  switch (stats.phase) {
    case DownloadPhase::Complete:
      shown.status = utf8_to_gbk("下载已完成");
      shown.completed = true;
      break;
    case DownloadPhase::Stopped:
      shown.status = utf8_to_gbk("下载被暂停");
      break;
    case DownloadPhase::Resumed:
      shown.status = utf8_to_gbk("继续下载中");
      break;
    case DownloadPhase::Downloading:
      shown.status = utf8_to_gbk("正在下载中");
      break;
    case DownloadPhase::NotStarted:
      break;
  }
  return shown;
}

}  // namespace novrel
