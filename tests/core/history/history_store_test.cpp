/*
 * Tests HistoryStore against a fresh SQLite file in a temporary folder for each test. make_row
 * sets each row's time from its id, so newest first by time is also newest first by id, which is
 * the order the expected id lists are written in. The cases cover texts stored and found byte for
 * byte, literal short searches, combined filters and paging by before_id, answer links,
 * all-or-nothing batches, pruning, dropping an old index trigger, moving a corrupt file aside and
 * opening for reading only.
 */
#include "core/history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace novrel {
namespace {

using testing::TempFolder;

// The time is the base plus the id, so id 7 with the default base lands at 1'700'000'000'007; the
// category follows whether a group number is given.
StoredHistoryRow make_row(std::uint64_t id, std::string text, std::string contact = "10001",
                          std::string group = "", std::string direction = "in",
                          std::int64_t time_ms = 1'700'000'000'000) {
  StoredHistoryRow row;
  row.id = id;
  row.time_ms = time_ms + static_cast<std::int64_t>(id);
  row.network = "webqq";
  row.direction = std::move(direction);
  row.category = group.empty() ? "好友" : "Q群";
  row.contact = std::move(contact);
  row.group_number = std::move(group);
  row.text = std::move(text);
  return row;
}

std::vector<std::uint64_t> ids_of(const std::vector<StoredHistoryRow>& rows) {
  std::vector<std::uint64_t> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<HistoryStore> open() {
    std::string error;
    HistoryFault fault;
    auto store = HistoryStore::open(file_, error, fault);
    EXPECT_TRUE(store) << error;
    return store;
  }
  void insert(HistoryStore& store, const std::vector<StoredHistoryRow>& rows) {
    std::string error;
    ASSERT_EQ(store.insert(rows, error), HistoryFault::kNone) << error;
  }
  std::vector<StoredHistoryRow> search(HistoryStore& store, std::string text, int limit = 100) {
    HistoryQuery query;
    query.search = std::move(text);
    query.limit = limit;
    return store.search(query);
  }

  TempFolder folder_;
  std::filesystem::path file_ = folder_.path() / "history.sqlite";
};

// Texts that break naive SQL, C strings or charset handling come back byte for byte and are
// found by a piece of themselves, through the index (three characters or more) or without it.
TEST_F(HistoryStoreTest, AwkwardTextsAreStoredAndFoundExactly) {
  struct Case {
    std::string text;
    std::string piece;
  };
  // Puts the searched piece after 300000 bytes, so a match deep inside a very long row must still
  // be found and the row returned whole.
  const std::string big = std::string(300000, 'x') + "尾巴在这里" + std::string(1000, 'y');
  const std::vector<Case> cases = {
      {"他说\"你好\"和'再见'", "\"你好\""},
      {"x'); DROP TABLE history; --", "DROP TABLE"},
      {std::string("nul\0inside", 10), "nul"},
      {"表情😀🎉结束", "😀🎉"},
      {"ctl\x01\x02\t\r\nend", "\r\nend"},
      {"100%_done\\ok", "%_d"},
      {big, "尾巴在"},
      {"两字", "两字"},
  };
  auto store = open();
  std::vector<StoredHistoryRow> rows;
  for (std::size_t i = 0; i < cases.size(); ++i) rows.push_back(make_row(i + 1, cases[i].text));
  insert(*store, rows);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto found = search(*store, cases[i].piece);
    ASSERT_EQ(ids_of(found), std::vector<std::uint64_t>{i + 1});
    EXPECT_EQ(found[0].text, cases[i].text);
    EXPECT_EQ(found[0].contact, "10001");
  }
}

// LIKE wildcards in a short search are letters, not patterns.
TEST_F(HistoryStoreTest, ShortSearchesTakeWildcardsLiterally) {
  auto store = open();
  // Rows 2 and 4 differ only in letter case; rows 1 and 3 hold the wildcards as plain characters.
  insert(*store, {make_row(1, "a%b"), make_row(2, "axb"), make_row(3, "a_b"), make_row(4, "AXB")});
  EXPECT_EQ(ids_of(search(*store, "a%")), std::vector<std::uint64_t>{1});
  EXPECT_EQ(ids_of(search(*store, "_b")), std::vector<std::uint64_t>{3});
  // Matching ignores ASCII case, so "xb" finds both "axb" and "AXB", newest first; the
  // three-letter "axb" gives the same answer through the index.
  EXPECT_EQ(ids_of(search(*store, "xb")), (std::vector<std::uint64_t>{4, 2}));
  EXPECT_EQ(ids_of(search(*store, "axb")), (std::vector<std::uint64_t>{4, 2}));
}

TEST_F(HistoryStoreTest, FiltersCombineAndPagesNeverOverlap) {
  auto store = open();
  std::vector<StoredHistoryRow> rows;
  // Odd ids get one text and even ids the other; multiples of 5 get contact 222, multiples of 3
  // the group 9000, and multiples of 4 the answer direction.
  for (std::uint64_t id = 1; id <= 30; ++id) {
    const bool in_group = id % 3 == 0;
    rows.push_back(make_row(id, id % 2 ? "今天天气很好" : "明天下雨", id % 5 ? "111" : "222",
                            in_group ? "9000" : "", id % 4 ? "in" : "answer"));
  }
  insert(*store, rows);

  struct Case {
    const char* name;
    HistoryQuery query;
    std::vector<std::uint64_t> expected;
  };
  const std::int64_t t0 = 1'700'000'000'000;
  // The values are, in order, search text, contact, group, direction, two time bounds, the id to
  // page before and the limit. Traced: the time window keeps t0+10 to t0+12, which are ids 10 to
  // 12, so the lower bound is included and the upper is not; "group and search" keeps the even ids
  // that are multiples of 3.
  const std::vector<Case> cases = {
      {"search newest first", {"天气很", "", "", "", 0, 0, 0, 3}, {29, 27, 25}},
      {"contact", {"", "222", "", "", 0, 0, 0, 100}, {30, 25, 20, 15, 10, 5}},
      {"group and search", {"下雨", "", "9000", "", 0, 0, 0, 100}, {30, 24, 18, 12, 6}},
      {"direction", {"", "", "", "answer", 0, 0, 0, 100}, {28, 24, 20, 16, 12, 8, 4}},
      {"time window", {"", "", "", "", t0 + 10, t0 + 13, 0, 100}, {12, 11, 10}},
      {"indexed page after id", {"天气很好", "", "", "", 0, 0, 9, 100}, {7, 5, 3, 1}},
      {"scanned page after id", {"", "111", "", "", 0, 0, 5, 100}, {4, 3, 2, 1}},
      {"nothing", {"没有的词", "", "", "", 0, 0, 0, 100}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(store->search(c.query)), c.expected) << c.name;
  }

  // Walking the pages of a search sees every match once.
  HistoryQuery page{"天气", "", "", "", 0, 0, 0, 4};
  std::vector<std::uint64_t> walked;
  // With a limit of 4, the 15 odd ids arrive as pages of 4, 4, 4 and 3. Each next page starts
  // below the last id seen, and the fifth search comes back empty and ends the loop.
  for (;;) {
    const auto rows_page = store->search(page);
    if (rows_page.empty()) break;
    for (const auto& row : rows_page) walked.push_back(row.id);
    page.before_id = rows_page.back().id;
  }
  EXPECT_EQ(walked.size(), 15u);
  EXPECT_TRUE(std::is_sorted(walked.rbegin(), walked.rend()));
}

TEST_F(HistoryStoreTest, AnswersAreFoundByTheMessageTheyAnswer) {
  auto store = open();
  auto answer = [](std::uint64_t id, std::uint64_t answers, std::string text) {
    StoredHistoryRow row = make_row(id, std::move(text), "10001", "", "answer");
    row.answers = answers;
    return row;
  };
  insert(*store, {make_row(1, "问一"), make_row(2, "问二"), answer(3, 2, "答二"),
                  answer(4, 1, "答一"), answer(5, 2, "答二又")});
  // Answers to 1 come before answers to 2, and within one question they go by id, so the order is
  // 4, then 3 and 5.
  EXPECT_EQ(ids_of(store->answers_to({1, 2})), (std::vector<std::uint64_t>{4, 3, 5}));
  EXPECT_EQ(search(*store, "答二")[1].answers, 2u);
  EXPECT_EQ(search(*store, "问一")[0].answers, 0u);
  EXPECT_EQ(store->max_id(), 5u);
}

// Rows are stored whole or not at all: a duplicate id fails the batch and leaves no trace.
TEST_F(HistoryStoreTest, AFailedBatchLeavesNothing) {
  auto store = open();
  insert(*store, {make_row(1, "已有的行")});
  std::string error;
  // A clash on id 1 fails the whole batch, so the new id 2 is neither counted nor found until it
  // is inserted alone.
  EXPECT_NE(store->insert({make_row(2, "新的行"), make_row(1, "重复")}, error),
            HistoryFault::kNone);
  EXPECT_EQ(store->count(), 1);
  EXPECT_TRUE(search(*store, "新的行").empty());
  insert(*store, {make_row(2, "新的行")});
  EXPECT_EQ(store->count(), 2);
}

TEST_F(HistoryStoreTest, PruningDropsOldRowsAndTheirIndex) {
  auto store = open();
  std::vector<StoredHistoryRow> rows;
  for (std::uint64_t id = 1; id <= 12000; ++id)
    rows.push_back(make_row(id, "第" + std::to_string(id) + "条消息"));
  insert(*store, rows);
  const std::int64_t t0 = 1'700'000'000'000;

  EXPECT_EQ(store->prune(t0 + 101, 0), 100);  // ids 1..100 are older
  EXPECT_TRUE(search(*store, "第50条").empty());
  // A first argument of 0 sets no age cutoff; of the 11900 rows left, 6900 go and ids 7001 to
  // 12000 remain.
  EXPECT_EQ(store->prune(0, 5000), 6900);  // the 5000 newest stay
  EXPECT_EQ(store->count(), 5000);
  // Each search piece ends with the character after the number, so it matches one row only: first
  // the last row pruned, then the first row kept.
  EXPECT_TRUE(search(*store, "第7000条").empty());
  EXPECT_EQ(ids_of(search(*store, "第7001条")), std::vector<std::uint64_t>{7001});
  EXPECT_EQ(store->prune(0, 5000), 0);
}

// Files written by earlier versions fill the index from a trigger; opened now, they keep one
// index entry per row, and the index stays sound.
TEST_F(HistoryStoreTest, AnIndexTriggerOfAnEarlierFileIsDropped) {
  open().reset();
  // Runs `sql` on a connection of its own; its code, and the first value it gave in `first`.
  auto run_sql = [&](const char* sql, std::string* first = nullptr) {
    sqlite3* db = nullptr;
    sqlite3_open(file_.string().c_str(), &db);
    const int code = sqlite3_exec(
        db, sql,
        [](void* into, int, char** values, char**) {
          if (into && values[0]) *static_cast<std::string*>(into) = values[0];
          return 0;
        },
        first, nullptr);
    sqlite3_close(db);
    return code;
  };
  // Recreates the old arrangement, a trigger that copies each new row's text into the history_text
  // index itself.
  ASSERT_EQ(run_sql("CREATE TRIGGER history_text_insert AFTER INSERT ON history BEGIN "
                    "INSERT INTO history_text(rowid, text) VALUES (new.id, new.text); END;"),
            SQLITE_OK);
  auto store = open();
  std::string triggers;
  run_sql("SELECT count(*) FROM sqlite_master WHERE name = 'history_text_insert'", &triggers);
  EXPECT_EQ(triggers, "0");  // else every row would be indexed twice
  insert(*store, {make_row(1, "明天的天气预报"), make_row(2, "天气预报说有雨")});
  EXPECT_EQ(ids_of(search(*store, "天气预报")), (std::vector<std::uint64_t>{2, 1}));
  // Keeping one row removes row 1 together with its index entry, so the next search finds row 2
  // only.
  EXPECT_EQ(store->prune(0, 1), 1);
  EXPECT_EQ(ids_of(search(*store, "天气预报")), std::vector<std::uint64_t>{2});
  store.reset();
  // With the store closed, a separate connection runs the full-text table's integrity-check
  // command, which returns an error when the index disagrees with the rows.
  EXPECT_EQ(run_sql("INSERT INTO history_text(history_text) VALUES('integrity-check')"), SQLITE_OK);
}

TEST_F(HistoryStoreTest, AFileThatIsNoDatabaseIsCorruptAndMovesAside) {
  // These 4096 bytes carry no SQLite header, and a junk write-ahead log sits beside them; opening
  // must report kCorrupt rather than a general failure.
  testing::write_bytes(file_, std::string(4096, 'Z'));
  testing::write_bytes(std::filesystem::path(file_.string() + "-wal"), "junk");
  std::string error;
  HistoryFault fault = HistoryFault::kNone;
  EXPECT_FALSE(HistoryStore::open(file_, error, fault));
  EXPECT_EQ(fault, HistoryFault::kCorrupt);

  // The bytes survive under a history-corrupt- name in the same folder, and nothing is left at the
  // old path.
  const auto aside = HistoryStore::move_aside(file_);
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(aside.parent_path(), file_.parent_path());
  EXPECT_EQ(aside.filename().string().rfind("history-corrupt-", 0), 0u);
  EXPECT_EQ(testing::read_bytes(aside), std::string(4096, 'Z'));
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(HistoryStore::move_aside(file_), std::filesystem::path());  // nothing left to move

  auto store = HistoryStore::open(file_, error, fault);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->count(), 0);
}

TEST_F(HistoryStoreTest, ReadingNeverCreatesADatabase) {
  std::string error;
  // A missing file makes the read-only open fail, and the next check shows that the failed open
  // does not create the file.
  EXPECT_FALSE(HistoryStore::open_for_reading(file_, error));
  EXPECT_FALSE(std::filesystem::exists(file_));
  // The store from open() is a temporary destroyed at the end of this statement, so its connection
  // is closed before the reader opens.
  insert(*open(), {make_row(1, "可以读到")});
  auto reader = HistoryStore::open_for_reading(file_, error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(ids_of(search(*reader, "可以读")), std::vector<std::uint64_t>{1});
}

}  // namespace
}  // namespace novrel
