/*
 * Checks the download progress helpers. derive_progress fills remaining_seconds and percent from
 * total_size, done_size and speed. format_download_display then turns the stats into GBK label
 * texts, a percent text, an optional status chosen by phase, and a completed flag.
 */
#include "core/update/download_display.h"

#include <gtest/gtest.h>

#include "core/text/charset.h"

namespace novrel {
namespace {

TEST(DownloadProgress, DerivedValuesNeverDivideByZero) {
  struct Case {
    std::int64_t total, done, speed, remaining;
    int percent;
  };
  // In the first case (3145728-1048576)/1024 gives 2048 seconds, and 1048576*100/3145728 gives 33,
  // rounded down. A zero speed or total gives 0 instead of a division.
  const Case cases[] = {
      {3145728, 1048576, 1024, 2048, 33},
      {3145728, 1048576, 0, 0, 33},  // no speed yet
      {0, 0, 5000, 0, 0},            // size not known yet
      {0, 0, 0, 0, 0},
      {100, 100, 10, 0, 100},
  };
  for (const Case& c : cases) {
    DownloadStats stats;
    stats.total_size = c.total;
    stats.done_size = c.done;
    stats.speed = c.speed;
    derive_progress(stats);
    EXPECT_EQ(stats.remaining_seconds, c.remaining);
    EXPECT_EQ(stats.percent, c.percent);
  }
}

TEST(DownloadDisplay, TextsOfOneRefresh) {
  DownloadStats stats;
  stats.phase = DownloadPhase::Downloading;
  stats.total_size = 3145728;
  stats.done_size = 1048576;
  // Speed is in bytes per second, so 2048 KB plus 1000 bytes shows as 2048 KB. The 2097152 bytes
  // left take just under a second at that rate, shown as 0.
  stats.speed = 2048 * 1024 + 1000;
  derive_progress(stats);
  DownloadDisplay shown = format_download_display(stats);
  EXPECT_EQ(gbk_to_utf8(shown.total), "总大小:3072 KB");
  EXPECT_EQ(gbk_to_utf8(shown.done), "已经下载:1024 KB");
  EXPECT_EQ(gbk_to_utf8(shown.speed), "下载速度: 2048 KB");
  EXPECT_EQ(gbk_to_utf8(shown.remaining), "剩余时间:0 秒");
  EXPECT_EQ(shown.percent_text, "33%");
  EXPECT_EQ(gbk_to_utf8(shown.status.value()), "正在下载中");
  EXPECT_FALSE(shown.completed);
}

TEST(DownloadDisplay, StatusByPhase) {
  struct Case {
    DownloadPhase phase;
    const char* status;  // nullptr: left as it is
    bool completed;
  };
  // Only Complete sets completed; NotStarted yields no status at all.
  const Case cases[] = {
      {DownloadPhase::NotStarted, nullptr, false},
      {DownloadPhase::Complete, "下载已完成", true},
      {DownloadPhase::Stopped, "下载被暂停", false},
      {DownloadPhase::Resumed, "继续下载中", false},
      {DownloadPhase::Downloading, "正在下载中", false},
  };
  for (const Case& c : cases) {
    DownloadStats stats;
    stats.phase = c.phase;
    DownloadDisplay shown = format_download_display(stats);
    EXPECT_EQ(shown.completed, c.completed);
    if (c.status) {
      ASSERT_TRUE(shown.status.has_value());
      EXPECT_EQ(gbk_to_utf8(*shown.status), c.status);
    } else {
      EXPECT_FALSE(shown.status.has_value());
    }
  }
}

}  // namespace
}  // namespace novrel
