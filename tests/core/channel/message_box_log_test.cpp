/*
 * Tests the message box log: how rows are stamped with the time and kept newest first, how the
 * unseen count becomes the caption and reaches the observer, how clearing and a size bound change
 * what is held and counted, how the log exports GBK text to a dated file, and whether concurrent
 * writers and readers keep every row in order. The fixture hands the log a clock that reads the
 * member `now`, so each entry's time is whatever `now` holds when it is added. An ObserverRecorder
 * records every notice the log sends, for the tests to compare.
 */
#include "core/channel/message_box_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <unistd.h>

#include "core/text/charset.h"
#include "support/observer_recorder.h"

namespace novrel {
namespace {

using testing::ObserverRecorder;

// Categories and message texts are held as GBK, so the tests convert their UTF-8 literals with
// this helper before adding or comparing them.
std::string g(const char* utf8) {
  return utf8_to_gbk(utf8);
}

// tm_year counts from 1900 and tm_mon from zero, so at(2012, 3, 5, 9, 5, 7) stores 112 and 2. All
// other fields, tm_isdst and tm_wday among them, stay zero.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

class MessageBoxLogTest : public ::testing::Test {
 protected:
  // The caption the observer was told last.
  std::string last_caption() const {
    // Only UnseenCountChanged notices carry a caption. With none recorded yet, the empty string is
    // returned.
    const auto told = observer.of(ObserverRecorder::Kind::UnseenCountChanged);
    return told.empty() ? std::string() : told.back().text;
  }

  // The clock lambda returns this member each time it is called, so a test moves time forward by
  // assigning to it between entries.
  std::tm now = at(2012, 3, 5, 9, 5, 7);
  ObserverRecorder observer;
  // Declared after `now` and `observer`, so both are built before the log takes a pointer to one
  // and a clock that reads the other.
  MessageBoxLog log{&observer, [this] { return now; }};
};

TEST(MessageBoxTexts, TimeAndFileNameHaveNoLeadingZeros) {
  // Hour, minute and second are printed without padding, so 09:05:07 reads 9:5:7.
  EXPECT_EQ(message_box_time(at(2012, 3, 5, 9, 5, 7)), "9:5:7");
  EXPECT_EQ(message_box_time(at(2012, 3, 5, 0, 0, 0)), "0:0:0");
  EXPECT_EQ(message_box_time(at(2012, 3, 5, 23, 59, 10)), "23:59:10");
  // The same unpadded fields run together, year first: 2012, 3, 5, 8, 4, 9 gives 201235849. The
  // second argument and .txt follow.
  EXPECT_EQ(message_box_export_name(at(2012, 3, 5, 8, 4, 9), "01234567"),
            "201235849"
            "01234567.txt");
  // Two-digit fields take more room, so 2026, 12, 31, 23, 0, 59 gives 2026123123059. The date part
  // has no fixed width.
  EXPECT_EQ(message_box_export_name(at(2026, 12, 31, 23, 0, 59), "99999999"),
            "2026123123059"
            "99999999.txt");
}

TEST_F(MessageBoxLogTest, RowsAreNewestFirstWithTheirTime) {
  log.add_message_box_entry(g("好友"), "first");
  now = at(2012, 3, 5, 10, 0, 1);
  log.add_message_box_entry(g("Q群"), "second");
  // The second entry was added after the clock moved to 10:0:1, and as the newer entry it is row
  // 0.
  const auto rows = log.entries();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].category, g("Q群"));
  EXPECT_EQ(rows[0].text, "second");
  EXPECT_EQ(rows[0].time, "10:0:1");
  EXPECT_EQ(rows[1].text, "first");
  EXPECT_EQ(rows[1].time, "9:5:7");
}

TEST_F(MessageBoxLogTest, CaptionCountsUpToNinetyNineThenShowsPlus) {
  const std::string box = g("消息盒子");
  struct Step {
    int entries_before;  // entries logged before the checked one
    std::string caption;
  };
  // Each step logs until entries_before + 1 entries exist and then checks the caption. Counts 1
  // and 99 show as numbers, and from 100 on the suffix is 99+.
  const std::vector<Step> steps = {
      {0, box + " 1"}, {98, box + " 99"}, {99, box + " 99+"}, {150, box + " 99+"}};
  int logged = 0;
  // With nothing unseen the caption is the bare title, with no count.
  EXPECT_EQ(log.caption(), box);
  for (const Step& step : steps) {
    while (logged < step.entries_before + 1) {
      log.add_message_box_entry(g("好友"), "t");
      ++logged;
    }
    EXPECT_EQ(log.caption(), step.caption) << logged;
    // The caption must also have been sent to the observer, not just be readable from the log.
    EXPECT_EQ(last_caption(), step.caption) << logged;
    EXPECT_EQ(log.unseen(), logged);
  }
  // Resetting zeroes the count and announces the bare title again.
  log.reset_unseen();
  EXPECT_EQ(log.unseen(), 0);
  EXPECT_EQ(log.caption(), box);
  EXPECT_EQ(last_caption(), box);
}

TEST_F(MessageBoxLogTest, EntriesWhileVisibleAreNotCounted) {
  log.add_message_box_entry(g("好友"), "hidden");
  log.set_window_visible(true);
  // Forgetting the recorded notices leaves only what the visible entry causes: one message_logged
  // notice and no caption change.
  observer.forget();
  log.add_message_box_entry(g("好友"), "visible");
  // The visible entry is stored but not counted, so unseen stays at the 1 from the hidden entry.
  EXPECT_EQ(log.unseen(), 1);
  EXPECT_EQ(observer.lines(), std::vector<std::string>{"message_logged visible"});
  log.set_window_visible(false);
  log.add_message_box_entry(g("好友"), "hidden again");
  EXPECT_EQ(log.unseen(), 2);
  EXPECT_EQ(log.entries().size(), 3u);
}

TEST_F(MessageBoxLogTest, ClearKeepsTheCounter) {
  log.add_message_box_entry(g("好友"), "a");
  log.add_message_box_entry(g("好友"), "b");
  log.clear();
  EXPECT_TRUE(log.entries().empty());
  // Clearing empties the rows but leaves the unseen count, and with it the caption, at 2.
  EXPECT_EQ(log.unseen(), 2);
  EXPECT_EQ(log.caption(), g("消息盒子") + " 2");
  EXPECT_EQ(observer.lines().back(), "message_log_cleared");
}

TEST_F(MessageBoxLogTest, ExportWritesGbkTextNewestFirstIntoADatedFile) {
  log.add_message_box_entry(g("好友"), g("来自好友：10001的消息：你好"));
  now = at(2012, 3, 5, 8, 4, 9);
  log.add_message_box_entry(g("临时"), "T");
  // Each row is exported as category, ---, time and a full-width colon, then CRLF, the text and
  // another CRLF, newest row first. The colon goes through g like the other texts.
  const std::string expected = g("临时") + "---8:4:9" + g("：") + "\r\nT\r\n" + g("好友") +
                               "---9:5:7" + g("：") + "\r\n" + g("来自好友：10001的消息：你好") +
                               "\r\n";
  EXPECT_EQ(log.export_text(), expected);

  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("message_box_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto name = log.export_to_file(dir);
  ASSERT_TRUE(name.has_value());
  // The name holds the nine-character date part for 2012-3-5 8:4:9, then eight characters that are
  // only checked to be digits, then .txt.
  ASSERT_EQ(name->size(), std::string("201235849").size() + 8 + 4);
  EXPECT_EQ(name->substr(0, 9), "201235849");
  EXPECT_EQ(name->substr(9, 8).find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(name->substr(17), ".txt");
  std::ifstream file(dir / *name, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(written, expected);
  std::filesystem::remove_all(dir);
}

TEST_F(MessageBoxLogTest, ExportIntoAMissingFolderFails) {
  log.add_message_box_entry(g("好友"), "a");
  const auto dir = std::filesystem::path(::testing::TempDir()) / "no_such_folder" / "deeper";
  // No name comes back when the folder is missing; the folder is not created, and the held rows
  // stay.
  EXPECT_FALSE(log.export_to_file(dir).has_value());
  EXPECT_EQ(log.entries().size(), 1u);
}

// Only the newest entries are kept (1,000 unless raised, as the desktop does); the dropped
// ones are counted until a clear, and the export holds what is kept.
TEST_F(MessageBoxLogTest, KeepsTheNewestEntriesAndCountsTheDropped) {
  struct Case {
    std::size_t kept;  // 0: the default
    int logged;
    std::size_t held;
    std::size_t dropped;
  };
  // Texts are the numbers 0 to logged - 1. With the default 1,000 and 1003 logged, 3 to 1002 are
  // held, so the oldest held text equals the dropped count, 3. The same rule gives 1 dropped of
  // 10,001 under kKeptDesktop and 2 dropped of 3 under a bound of 1.
  const std::vector<Case> cases = {
      {0, 999, 999, 0},
      {0, 1000, 1000, 0},
      {0, 1003, 1000, 3},
      {MessageBoxLog::kKeptDesktop, 10'001, 10'000, 1},
      {1, 3, 1, 2},
  };
  for (const Case& c : cases) {
    MessageBoxLog bounded(&observer, [this] { return now; });
    if (c.kept != 0) bounded.keep_last(c.kept);
    for (int i = 0; i < c.logged; ++i) bounded.add_message_box_entry(g("好友"), std::to_string(i));
    const auto rows = bounded.entries();
    ASSERT_EQ(rows.size(), c.held) << c.logged;
    EXPECT_EQ(bounded.dropped(), c.dropped) << c.logged;
    EXPECT_EQ(rows.front().text, std::to_string(c.logged - 1)) << c.logged;
    EXPECT_EQ(rows.back().text, std::to_string(c.dropped)) << c.logged;
    // Dropping an entry does not lower the unseen count: every logged entry still counts.
    EXPECT_EQ(bounded.unseen(), c.logged) << "every entry counts as unseen";
    const std::string exported = bounded.export_text();
    // Each held row exports as two CRLF-ended lines, so the newline count is twice the rows held.
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'),
              2 * static_cast<std::ptrdiff_t>(c.held));
    // The export ends with the oldest held row, whose text is the dropped count.
    EXPECT_TRUE(exported.ends_with("\r\n" + std::to_string(c.dropped) + "\r\n")) << c.logged;
  }

  // Lowering the bound drops the oldest at once; a clear forgets the count.
  for (int i = 0; i < 5; ++i) log.add_message_box_entry(g("好友"), std::to_string(i));
  // Lowering the bound to 2 over the entries 0 to 4 keeps 4 and 3 and counts 3 dropped.
  log.keep_last(2);
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries().back().text, "3");
  EXPECT_EQ(log.dropped(), 3u);
  log.clear();
  EXPECT_EQ(log.dropped(), 0u);
  log.add_message_box_entry(g("好友"), "after");
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(MessageBoxLogTest, ConcurrentWritersAndReaders) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 500;
  // The default bound of 1,000 is below the 2,000 entries written, so the bound is raised to let
  // the counts below compare exactly.
  log.keep_last(MessageBoxLog::kKeptDesktop);  // room for every entry
  std::atomic<bool> done{false};
  // The reader exports and reads the caption over and over while the writers add rows, so both
  // paths run against the writers.
  std::thread reader([&] {
    while (!done) {
      (void)log.export_text();
      (void)log.caption();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        log.add_message_box_entry(g("好友"), std::to_string(w) + "-" + std::to_string(i));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(log.entries().size(), static_cast<std::size_t>(kWriters * kPerWriter));
  EXPECT_EQ(log.unseen(), kWriters * kPerWriter);
  // The observer heard every row in the order the log holds them (newest first).
  std::vector<std::string> logged;
  for (const auto& told : observer.of(ObserverRecorder::Kind::MessageLogged)) {
    logged.push_back(told.text);
  }
  std::vector<std::string> held;
  // Rows are held newest first, so inserting each at the front rebuilds the oldest-first order.
  // That order must match the sequence of MessageLogged notices, even with four writers racing.
  for (const auto& entry : log.entries()) held.insert(held.begin(), entry.text);
  EXPECT_EQ(logged, held);
}

}  // namespace
}  // namespace novrel
