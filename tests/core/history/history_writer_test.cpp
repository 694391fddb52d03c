/*
 * Tests HistoryWriter, which accepts GBK rows from any thread, returns their ids at once and
 * commits them later as UTF-8, together with the readable_history_text conversion for received
 * messages. The fixture gives each writer a fixed clock, 20 ms flush and retry periods, and a
 * Reports sink that keeps reports in UTF-8 and lets a test wait for them. Tests call wait_settled
 * before reading rows back through a separate read-only store, newest first. The cases cover
 * threads and answer links, ids across runs, a damaged database, an unwritable folder, a bound on
 * held rows and retention.
 */
#include "core/history/history_writer.h"
#include "core/history/readable_text.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text/charset.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// A fixed clock value the writer reads through now_ms, so stored times and retention ages can be
// checked exactly; kDay is 24 × 60 × 60 × 1000 milliseconds.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

// The reports a writer makes, in UTF-8.
class Reports {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& gbk) {
      std::lock_guard lock(mutex_);
      texts_.push_back(gbk_to_utf8(gbk));
      arrived_.notify_all();
    };
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Returns false if fewer than count reports arrive within 10 seconds, so a test fails rather
  // than hangs.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, 10s, [&] { return texts_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> texts_;
};

// Text and category go in as GBK, the form the writer takes. A zero time is left for the writer to
// fill, and the first test sees it come back as kNow.
HistoryRow message(std::string utf8_text, std::int64_t time_ms = 0) {
  HistoryRow row;
  row.time_ms = time_ms;
  row.network = "webqq";
  row.category = utf8_to_gbk("好友");
  row.contact = "12345";
  row.text = utf8_to_gbk(utf8_text);
  return row;
}

class HistoryWriterTest : public ::testing::Test {
 protected:
  HistoryWriterOptions options() {
    HistoryWriterOptions options;
    options.file = history_file(folder_.path());
    options.flush_every = 20ms;
    options.retry_every = 20ms;
    options.report = reports_.sink();
    options.now_ms = [] { return kNow; };
    return options;
  }
  // Returns an empty list when the file cannot be opened for reading, and otherwise at most 5000
  // rows.
  std::vector<StoredHistoryRow> stored(std::string search = {}) {
    HistoryQuery query;
    query.search = std::move(search);
    std::string error;
    auto reader = HistoryStore::open_for_reading(history_file(folder_.path()), error);
    if (!reader) return {};
    query.limit = 5000;
    return reader->search(query);
  }
  static auto deadline() { return std::chrono::steady_clock::now() + 10s; }

  TempFolder folder_;
  Reports reports_;
};

TEST_F(HistoryWriterTest, RowsFromManyThreadsAreCommittedConvertedAndLinked) {
  HistoryWriter writer(options());
  const std::uint64_t question = writer.record(message("今天几号"));
  HistoryRow answer = message("今天是十七号");
  answer.direction = HistoryDirection::kAnswer;
  answer.answers = question;
  const std::uint64_t answer_id = writer.record(answer);
  EXPECT_GT(answer_id, question);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&writer, t] {
      // Four threads of 250 rows each, plus the two rows above, make the 1002 rows counted below.
      for (int i = 0; i < 250; ++i) writer.record(message("并发" + std::to_string(t * 1000 + i)));
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(writer.wait_settled(deadline()));

  const auto rows = stored();
  EXPECT_EQ(rows.size(), 1002u);
  const auto found = stored({"十七号"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, answer_id);
  EXPECT_EQ(found[0].answers, question);
  EXPECT_EQ(found[0].direction, "answer");
  EXPECT_EQ(found[0].category, "好友");
  EXPECT_EQ(found[0].time_ms, kNow);
  EXPECT_TRUE(reports_.texts().empty());
}

// The history keeps what a person reads of a received message; anything that is not pieces is
// kept as it came.
TEST(ReadableHistoryText, ReceivedMessagesReadAsAPersonReadsThem) {
  struct Case {
    const char* text;
    HistoryText form;
    const char* readable;
  };
  constexpr HistoryText kFriend = HistoryText::kFriendMessagePieces;
  constexpr HistoryText kPieces = HistoryText::kMessagePieces;
  // Friend-message text lacks its opening quote, while pieces text has one. Escapes are undone,
  // face and cface pieces become readable markers, and text that does not parse as pieces (no
  // closing quote, an unknown piece, trailing characters) is kept unchanged.
  const Case cases[] = {
      {"你好\"", kFriend, "你好"},
      {"\"你好\"", kPieces, "你好"},
      {"a \\\"q\\\" b\\nc\"", kFriend, "a \"q\" b\nc"},
      {"看\",[\"face\",14],\"呀\"", kFriend, "看[表情14]呀"},
      {"\"图\",[\"cface\",\"x.jpg\",\"\"],\"\"", kPieces, "图[图片]"},
      {"no closing quote", kFriend, "no closing quote"},
      {"\"x\",[\"unknown\",1]", kPieces, "\"x\",[\"unknown\",1]"},
      {"你好\"]}trail", kFriend, "你好\"]}trail"},
      {"\"你好\"", HistoryText::kAsIs, "\"你好\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readable_history_text(utf8_to_gbk(c.text), c.form), c.readable) << c.text;
  }
}

TEST_F(HistoryWriterTest, AReceivedMessageIsStoredAsAPersonReadsIt) {
  HistoryWriter writer(options());
  HistoryRow row = message("看\",[\"face\",14],\"呀\"");
  // Marks the row as friend-message pieces, so the writer stores the readable form rather than the
  // raw text.
  row.text_form = HistoryText::kFriendMessagePieces;
  writer.record(row);
  ASSERT_TRUE(writer.wait_settled(deadline()));
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "看[表情14]呀");
}

// A new run continues the ids, so a link made today never points at a row of yesterday.
TEST_F(HistoryWriterTest, IdsContinueAcrossRunsAndStopCommitsTheRest) {
  std::uint64_t last = 0;
  {
    HistoryWriterOptions slow = options();
    slow.flush_every = 1h;  // only stop() writes
    HistoryWriter writer(slow);
    // Leaving the block destroys the writer; the six rows found later show that it commits these
    // five on the way out.
    for (int i = 0; i < 5; ++i) last = writer.record(message("第一次运行"));
  }
  HistoryWriter writer(options());
  // The new writer's first id follows the last id of the earlier run, as found in the file.
  EXPECT_EQ(writer.record(message("第二次运行")), last + 1);
  ASSERT_TRUE(writer.wait_settled(deadline()));
  EXPECT_EQ(stored().size(), 6u);
}

TEST_F(HistoryWriterTest, ADamagedDatabaseIsMovedAsideOnceAndANewOneTakesTheRows) {
  // The database lives in the data folder; the test creates that folder and fills the file with
  // 8192 bytes that are no database.
  std::filesystem::create_directories(folder_.path() / "data");
  testing::write_bytes(history_file(folder_.path()), std::string(8192, '\x7f'));
  HistoryWriter writer(options());
  writer.record(message("损坏之后"));
  ASSERT_TRUE(writer.wait_settled(deadline()));

  EXPECT_EQ(stored({"损坏之后"}).size(), 1u);
  int moved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "data")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("history-corrupt-", 0) == 0 && entry.path().extension() == ".sqlite") {
      ++moved;
      EXPECT_EQ(testing::read_bytes(entry.path()), std::string(8192, '\x7f'));
    }
  }
  EXPECT_EQ(moved, 1);
  ASSERT_EQ(reports_.texts().size(), 1u);
  EXPECT_NE(reports_.texts()[0].find("已损坏"), std::string::npos);
}

// A folder that cannot hold the database (here: a file stands where the folder should be):
// recording goes on, the failure is reported once however often the writer retries, and the
// held rows are written once the folder can be made.
TEST_F(HistoryWriterTest, AnUnwritableFolderIsReportedOnceAndTheRowsWaitForIt) {
  const auto data = folder_.path() / "data";
  // A plain file named data stands where the folder must be created, so every attempt to open the
  // database fails.
  testing::write_bytes(data, "not a folder");
  HistoryWriter writer(options());
  for (int i = 0; i < 3; ++i) writer.record(message("等待写入" + std::to_string(i)));
  ASSERT_TRUE(reports_.wait_for(1));
  writer.record(message("等待写入3"));
  // Several retries fail meanwhile; none of them is reported again.
  EXPECT_FALSE(writer.wait_settled(std::chrono::steady_clock::now() + 100ms));
  EXPECT_EQ(reports_.texts().size(), 1u);
  EXPECT_NE(reports_.texts()[0].find("无法写入"), std::string::npos);

  // Removing the file lets a later retry create the folder, write all four held rows and send a
  // second report, about recovery.
  std::filesystem::remove(data);
  ASSERT_TRUE(writer.wait_settled(deadline()));
  EXPECT_EQ(stored({"等待写入"}).size(), 4u);
  ASSERT_EQ(reports_.texts().size(), 2u);
  EXPECT_NE(reports_.texts()[1].find("恢复"), std::string::npos);
}

TEST_F(HistoryWriterTest, HeldRowsAreBoundedOldestFirst) {
  const auto data = folder_.path() / "data";
  testing::write_bytes(data, "not a folder");
  HistoryWriterOptions bounded = options();
  // Only three rows may be held while the database cannot be written, and the oldest go first. Of
  // six rows, rows 3 to 5 survive, listed newest first.
  bounded.max_held = 3;
  HistoryWriter writer(bounded);
  for (int i = 0; i < 6; ++i) writer.record(message("保留" + std::to_string(i)));
  ASSERT_TRUE(reports_.wait_for(1));
  std::filesystem::remove(data);
  ASSERT_TRUE(writer.wait_settled(deadline()));
  std::vector<std::string> texts;
  for (const auto& row : stored({"保留"})) texts.push_back(row.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"保留5", "保留4", "保留3"}));
}

TEST_F(HistoryWriterTest, RetentionPrunesByAgeAndByCount) {
  struct Case {
    HistoryRetention retention;
    std::vector<std::string> kept;
  };
  // Rows sit 400 days, 300 days and 1 ms before kNow. A value of 0 sets no limit. {0, 2} keeps the
  // two newest, the new row and the trigger row, and {30, 10} drops both old rows by age.
  const std::vector<Case> cases = {
      {{365, 0}, {"新", "一年内"}},
      {{0, 0}, {"新", "一年内", "很久以前"}},
      {{0, 2}, {"新"}},
      {{30, 10}, {"新"}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    {
      HistoryWriterOptions seed = options();
      seed.file = history_file(folder.path());
      seed.retention = {0, 0};
      HistoryWriter writer(seed);
      writer.record(message("很久以前", kNow - 400 * kDay));
      writer.record(message("一年内", kNow - 300 * kDay));
      writer.record(message("新", kNow - 1));
    }
    HistoryWriterOptions pruning = options();
    pruning.file = history_file(folder.path());
    pruning.retention = c.retention;
    HistoryWriter writer(pruning);
    writer.record(message("触发"));
    ASSERT_TRUE(writer.wait_settled(deadline()));
    std::string error;
    auto reader = HistoryStore::open_for_reading(pruning.file, error);
    ASSERT_TRUE(reader) << error;
    HistoryQuery query;
    query.until_ms = kNow;  // leave out the row that started the writing
    std::vector<std::string> kept;
    for (const auto& row : reader->search(query)) kept.push_back(row.text);
    EXPECT_EQ(kept, c.kept) << c.retention.keep_days << " days, " << c.retention.max_rows
                            << " rows";
  }
}

TEST_F(HistoryWriterTest, RetentionIsReadFromItsOwnFile) {
  const auto config = folder_.path() / "config";
  EXPECT_EQ(read_history_retention(config).keep_days, 365);
  EXPECT_EQ(read_history_retention(config).max_rows, 1000000);
  std::filesystem::create_directories(config);
  // The file is GBK with CRLF line ends. A valid day count is taken, while a row count that is not
  // a number leaves the default of 1000000 in place.
  testing::write_bytes(config / "history.ini",
                       utf8_to_gbk("[历史记录]\r\n保留天数=30\r\n最多条数=abc\r\n"));
  EXPECT_EQ(read_history_retention(config).keep_days, 30);
  EXPECT_EQ(read_history_retention(config).max_rows, 1000000);
}

}  // namespace
}  // namespace novrel
