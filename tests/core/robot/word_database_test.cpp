/*
 * Tests WordDatabase, the store that maps keywords to replies, in three areas: lookup, learning
 * and the reply file. Lookup results are compared with plain_scan, a reference that scans every
 * pair. The comparison runs on handmade cases, on random databases built from pieces that are hard
 * for GBK matching, on a file of some megabytes, and while thousands of pairs are learned. The
 * file cases fix the format, what load and save do with missing, unreadable and unwritable files,
 * and how the editor's copy of the rows relates to the lookup copy. A last test runs lookups and
 * learning on one thread while another edits, saves and loads.
 */
#include "core/robot/word_database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/common/large_buffer.h"
#include "core/text/charset.h"
#include "core/text/search.h"
#include "support/observer_recorder.h"
#include "support/reference_lookup.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;
using testing::ObserverRecorder;
using testing::plain_scan;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// Short name for the UTF-8 to GBK conversion used throughout the cases.
std::string g(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

// The file loaded the plain way: split_text into records, then into lines.
std::vector<WordPair> plain_parse(std::string_view bytes) {
  // Each record gives one pair per line after its first, all with the first line as keyword.
  // "a\r\nb\r\nc" gives (a,b) and (a,c); a record of one line gives none.
  std::vector<WordPair> pairs;
  for (const std::string& record : split_text(bytes, "\r\n\r\n")) {
    const std::vector<std::string> lines = split_text(record, "\r\n");
    for (std::size_t i = 1; i < lines.size(); ++i) pairs.push_back({lines[0], lines[i]});
  }
  return pairs;
}

// The pairs the observer was told were learned.
std::vector<WordPair> learned_by(const ObserverRecorder& observer) {
  std::vector<WordPair> pairs;
  for (const auto& told : observer.of(ObserverRecorder::Kind::WordPairLearned)) {
    pairs.push_back({told.text, told.answer});
  }
  return pairs;
}

class WordDatabaseTest : public ::testing::Test {
 protected:
  // The program creates config/ at start; the database does not create folders.
  void SetUp() override { fs::create_directories(reply_file().parent_path()); }
  fs::path reply_file() const { return folder_.path() / "config" / "reply.ini"; }

  // A database whose file holds `pairs`, loaded.
  std::unique_ptr<WordDatabase> database_with(const std::vector<WordPair>& pairs) {
    // Writes `pairs` with format_word_pairs, then loads them, failing the calling test if the load
    // fails. observer_ is attached, so learned pairs are reported to it.
    fs::create_directories(reply_file().parent_path());
    write_bytes(reply_file(), format_word_pairs(pairs));
    auto database = std::make_unique<WordDatabase>(reply_file(), &observer_);
    EXPECT_TRUE(database->load_word_database());
    return database;
  }

  TempFolder folder_;
  ObserverRecorder observer_;
};

// --- Lookup -------------------------------------------------------------------------------

struct LookupCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pairs;  // GBK
  std::string message;                                     // GBK
  std::vector<std::string> candidates;                     // in pair order
};

// The rules these cases fix. The longest matching keyword, by bytes, wins, and every pair with a
// keyword of that length is a candidate. ASCII letters match regardless of case, but trail bytes
// match exactly. A keyword matches only on character boundaries of the message. An empty keyword
// answers only a non-empty message that nothing else matches.
std::vector<LookupCase> lookup_cases() {
  return {
      {"equal longest keywords share the draw",
       {{g("天气"), g("晴")}, {g("天气"), g("雨")}, {g("天"), "?"}},
       g("今天天气"),
       {g("晴"), g("雨")}},
      {"more bytes win over fewer letters", {{"abc", "1"}, {g("你好"), "2"}}, g("ABC 你好"), {"2"}},
      {"letter case ignored", {{"abc", "1"}, {g("你好"), "2"}}, "ABC", {"1"}},
      {"case variants of one keyword", {{"ABC", "1"}, {"abc", "2"}}, "xaBcx", {"1", "2"}},
      {"different keywords of equal length",
       {{"ab", "1"}, {"cd", "2"}, {"ab", "3"}, {"x", "4"}},
       "abcdx",
       {"1", "2", "3"}},
      {"a keyword found twice counts once", {{"ab", "1"}}, "ab ab", {"1"}},
      {"no match", {{"abc", "1"}}, "xyz", {}},
      {"empty keyword answers what nothing else matches", {{"", "e"}, {"abc", "1"}}, "xyz", {"e"}},
      {"empty keyword loses to a real match", {{"", "e"}, {"abc", "1"}}, "abc", {"1"}},
      {"empty keyword and empty message", {{"", "e"}}, "", {}},
      // "\xA1\xB0" is a GBK character, but in "啊阿" (B0A1 B0A2) those bytes span two characters.
      {"bytes across a character boundary", {{"\xA1\xB0", "1"}}, "\xB0\xA1\xB0\xA2", {}},
      // 0x81 0x41 is one character whose trail byte looks like 'A'.
      {"trail byte is not a letter", {{"a", "1"}, {"A", "2"}}, "\x81\x41", {}},
      {"trail byte case is exact", {{"\x81\x61", "1"}}, "\x81\x41", {}},
      {"two-byte keyword after a trail letter", {{"\x41\x81\x42", "1"}}, "\x81\x41\x81\x42", {}},
      {"letter after a two-byte character",
       {{"a", "1"}},
       "\x81\x41"
       "A",
       {"1"}},
      {"half a character only at the very end", {{"a\x81", "1"}}, "xa\x81\x41", {}},
      {"half a character at the end matches", {{"a\x81", "1"}}, "xA\x81", {"1"}},
      {"keyword longer than the message", {{"abcdef", "1"}}, "abc", {}},
      {"nested keywords, the longest wins",
       {{"a", "1"}, {"ab", "2"}, {"abc", "3"}, {"bc", "4"}},
       "zabcz",
       {"3"}},
  };
}

TEST_F(WordDatabaseTest, LookupFollowsLongestKeywordRules) {
  // Each case gets its own file named after it. Saving the editor rows is what makes them reach
  // lookup, and plain_scan is checked against the same expectations.
  for (const LookupCase& test : lookup_cases()) {
    std::vector<WordPair> pairs;
    for (const auto& [keyword, reply] : test.pairs) pairs.push_back({keyword, reply});
    WordDatabase database(folder_.path() / test.name);
    database.set_editor_rows(pairs);
    ASSERT_TRUE(database.save_word_database()) << test.name;
    EXPECT_EQ(database.reply_candidates(test.message), test.candidates) << test.name;
    EXPECT_EQ(plain_scan(pairs, test.message), test.candidates) << "reference: " << test.name;
  }
}

TEST_F(WordDatabaseTest, FindReplyDrawsAmongCandidatesOrGivesTheDefault) {
  auto database = database_with({{g("天气"), g("晴")}, {g("天气"), g("雨")}, {g("天"), "?"}});
  std::set<std::string> seen;
  // Two hundred draws between two candidates; both must turn up, and the shorter "天" never.
  for (int i = 0; i < 200; ++i) seen.insert(database->find_reply(g("今天天气"), g("不懂")));
  EXPECT_EQ(seen, (std::set<std::string>{g("晴"), g("雨")}));

  // No match gives the default reply, even an empty one, and so does an empty message.
  EXPECT_EQ(database->find_reply("hello", g("不懂")), g("不懂"));
  EXPECT_EQ(database->find_reply("hello", ""), "");
  EXPECT_EQ(database->find_reply("", g("不懂")), g("不懂"));
}

// Texts built from pieces that stress the matching: letters of both cases, two-byte characters
// whose trail bytes look like letters, ordinary Chinese characters, spaces, and a lone lead byte.
class RandomTexts {
 public:
  // Seeded, so a failing seed gives the same texts again.
  explicit RandomTexts(unsigned seed) : random_(seed) {}

  std::string piece() {
    // Pieces: letters, a space, two-byte characters whose trail bytes equal 'A', 'a' or 'B', and
    // "\xB0\xA1", "\xB0\xA2" and "\xA1\xB0", whose bytes form another character when read across a
    // boundary.
    static const std::vector<std::string> pieces = {
        "a",        "A",        "b",        "B",        "z",        " ",        "\x81\x41",
        "\x81\x61", "\xB0\xA1", "\xB0\xA2", "\xA1\xB0", "\x81\x42", "\xC4\xE3", "\xBA\xC3"};
    return pieces[pick(pieces.size())];
  }
  std::string text(std::size_t max_pieces) {
    std::string out;
    // The count runs from 0 up to max_pieces inclusive, so empty texts occur.
    const std::size_t count = pick(max_pieces + 1);
    for (std::size_t i = 0; i < count; ++i) out += piece();
    // About one text in ten ends with a lone lead byte.
    if (pick(10) == 0) out += "\x81";  // half a character at the end
    return out;
  }
  std::size_t pick(std::size_t bound) {
    // Uniform in [0, bound).
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

 private:
  std::mt19937 random_;
};

TEST_F(WordDatabaseTest, IndexAgreesWithPlainScanOnRandomDatabases) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    RandomTexts random(seed);
    std::vector<WordPair> pairs;
    // Every fourth seed builds up to 400 pairs, the others up to 30, and always at least one.
    const std::size_t count = 1 + random.pick(seed % 4 == 0 ? 400 : 30);
    for (std::size_t i = 0; i < count; ++i) {
      // About one keyword in fifty is empty, to mix the empty-keyword rule into random databases.
      pairs.push_back({random.pick(50) == 0 ? "" : random.text(4), "r" + std::to_string(i)});
    }
    WordDatabase database(folder_.path() / ("random" + std::to_string(seed)));
    database.set_editor_rows(pairs);
    ASSERT_TRUE(database.save_word_database());
    for (int m = 0; m < 200; ++m) {
      std::string message = random.text(12);
      // Every third message contains a keyword from the database, so matches are common and not
      // left to chance.
      if (m % 3 == 0) message += pairs[random.pick(pairs.size())].keyword + random.text(2);
      ASSERT_EQ(database.reply_candidates(message), plain_scan(pairs, message))
          << "seed " << seed << " message " << message;
    }
  }
}

// A file of some megabytes: its bytes, its texts and its index outgrow the heap into buffers
// mapped on their own.
TEST_F(WordDatabaseTest, DatabaseOfSomeMegabytesLoadsAndAgreesWithPlainScan) {
  RandomTexts random(11);
  std::vector<WordPair> pairs;
  std::size_t bytes = 0;
  // Adds pairs until the file passes 1.5 × kLargeBufferBytes. Each pair counts its two texts plus
  // 6 bytes: the CRLF after the keyword and the CRLF CRLF between records.
  while (bytes < kLargeBufferBytes + kLargeBufferBytes / 2) {
    // The trailing "k" keeps every keyword non-empty and stops it ending in a lone lead byte.
    std::string keyword = random.text(5) + "k";
    WordPair pair{std::move(keyword), "r" + std::to_string(pairs.size())};
    bytes += pair.keyword.size() + pair.reply.size() + 6;
    pairs.push_back(std::move(pair));
  }
  const auto database = database_with(pairs);
  ASSERT_EQ(database->size(), pairs.size());
  for (int m = 0; m < 30; ++m) {
    const std::string message = random.text(8) + pairs[random.pick(pairs.size())].keyword;
    ASSERT_EQ(database->reply_candidates(message), plain_scan(pairs, message))
        << "message " << message;
  }
}

TEST_F(WordDatabaseTest, IndexAgreesWithPlainScanWhileLearning) {
  RandomTexts random(7);
  std::vector<WordPair> pairs;
  for (std::size_t i = 0; i < 300; ++i) pairs.push_back({random.text(4), "b" + std::to_string(i)});
  // Starts empty, then saves 300 base pairs, so the learned pairs land after them in the editor
  // rows.
  auto database = database_with({});
  database->set_editor_rows(pairs);
  ASSERT_TRUE(database->save_word_database());
  // Enough learned pairs to pass through every stage of the learned index, the merge into
  // the main one included.
  for (std::size_t i = 0; i < 9000; ++i) {
    std::string keyword = random.text(4);
    while (keyword.empty() || keyword.back() == '\x81') keyword = random.text(4) + "a";
    WordPair pair{keyword, "l" + std::to_string(i)};
    ASSERT_TRUE(database->learn_pair(pair.keyword, pair.reply));
    pairs.push_back(pair);
    // Compares lookups at i = 0, 997, 1994 and so on, and after the last pair, so the index is
    // checked at several sizes.
    if (i % 997 == 0 || i == 8999) {
      for (int m = 0; m < 40; ++m) {
        const std::string message = random.text(10) + pairs[random.pick(pairs.size())].keyword;
        ASSERT_EQ(database->reply_candidates(message), plain_scan(pairs, message))
            << "after " << i << " learned, message " << message;
      }
    }
  }
  // Learned pairs follow the saved ones in the editor rows, in the order they were learned.
  EXPECT_EQ(database->size(), pairs.size());
  EXPECT_EQ(database->editor_rows(), pairs);
}

// --- Learning -----------------------------------------------------------------------------

TEST_F(WordDatabaseTest, LearningByChat) {
  struct Case {
    const char* name;
    std::string message;
    std::string reply;  // "" when nothing is learned
    std::optional<WordPair> learned;
  };
  // The pattern is "@问：" question, a space, "答：" answer, then a closing quote. Text before "@" and
  // after the quote is ignored. Success returns "学习成功！对我说<question>试试！". A missing marker, space
  // or quote, an empty part, or any CR or LF inside teaches nothing and returns "".
  const std::vector<Case> cases = {
      {"question and answer", g("@问：你是谁 答：我是机器人\""), g("学习成功！对我说你是谁试试！"),
       WordPair{g("你是谁"), g("我是机器人")}},
      {"text around the markers", g("嗨@问：ab 答：cd\"后面"), g("学习成功！对我说ab试试！"),
       WordPair{"ab", "cd"}},
      {"empty question", g("@问： 答：x\""), "", std::nullopt},
      {"empty answer", g("@问：x 答：\""), "", std::nullopt},
      {"no answer marker", g("@问：x答：y\""), "", std::nullopt},
      {"no question marker", g("问：x 答：y\""), "", std::nullopt},
      {"no closing quote", g("@问：x 答：y"), "", std::nullopt},
      {"line break in the question", g("@问：a\r\n\r\nb 答：c\""), "", std::nullopt},
      {"line break in the answer", g("@问：a 答：b\nc\""), "", std::nullopt},
      {"carriage return in the answer", g("@问：a 答：b\rc\""), "", std::nullopt},
  };
  for (const Case& test : cases) {
    ObserverRecorder observer;
    // A fresh database on a file never loaded: learning works without a load.
    WordDatabase database(folder_.path() / "learning.ini", &observer);
    EXPECT_EQ(database.learn_from_message(test.message), test.reply) << test.name;
    EXPECT_EQ(database.unsaved_learning(), test.learned.has_value()) << test.name;
    if (test.learned) {
      EXPECT_EQ(database.editor_rows(), std::vector<WordPair>{*test.learned}) << test.name;
      EXPECT_EQ(learned_by(observer), std::vector<WordPair>{*test.learned}) << test.name;
      // The learned pair answers lookups at once, before any save.
      EXPECT_EQ(database.find_reply(test.learned->keyword, "-"), test.learned->reply) << test.name;
    } else {
      EXPECT_EQ(database.editor_row_count(), 0u) << test.name;
      EXPECT_TRUE(learned_by(observer).empty()) << test.name;
      EXPECT_EQ(database.size(), 0u) << test.name;
    }
  }
}

TEST_F(WordDatabaseTest, LearnPairRefusesTextsThatWouldNotComeBackFromTheFile) {
  WordDatabase database(reply_file());
  // Refused pairs are those that would not come back from the file: empty keyword or reply, or
  // either text ending in half a character. A complete two-byte character at the end is accepted.
  EXPECT_FALSE(database.learn_pair("k\x81", "r"));  // half a character at the end
  EXPECT_FALSE(database.learn_pair("k", "r\xB0"));
  EXPECT_FALSE(database.learn_pair("", "r"));
  EXPECT_FALSE(database.learn_pair("k", ""));
  EXPECT_FALSE(database.unsaved_learning());
  EXPECT_TRUE(database.learn_pair("k\xB0\xA1", "r"));
  ASSERT_TRUE(database.save_word_database());
  // A successful save clears the unsaved-learning flag.
  EXPECT_FALSE(database.unsaved_learning());
  WordDatabase reloaded(reply_file());
  ASSERT_TRUE(reloaded.load_word_database());
  EXPECT_EQ(reloaded.editor_rows(), (std::vector<WordPair>{{"k\xB0\xA1", "r"}}));
}

// --- The file -----------------------------------------------------------------------------

TEST_F(WordDatabaseTest, FileRoundTrips) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<WordPair> pairs;
    std::string saved;
  };
  // A load keeps records of two or more lines, one pair per line after the first. A save writes
  // each pair as its own two-line record, so a three-line record comes back as two records.
  // Trailing separators and one-line records vanish.
  const std::vector<Case> cases = {
      {"record of three lines", "a\r\nb\r\nc", {{"a", "b"}, {"a", "c"}}, "a\r\nb\r\n\r\na\r\nc"},
      {"record without reply dropped", "a\r\n\r\nb\r\nc", {{"b", "c"}}, "b\r\nc"},
      {"final separators add nothing", "a\r\nb\r\n\r\n", {{"a", "b"}}, "a\r\nb"},
      {"empty file", "", {}, ""},
      {"empty keyword", "\r\nx\r\n\r\nk\r\nv", {{"", "x"}, {"k", "v"}}, "\r\nx\r\n\r\nk\r\nv"},
      // 0xB0 0x0D is one character: the CR inside it separates nothing.
      {"separator bytes inside a character",
       "a\xB0\r\nb\r\nc",
       {{"a\xB0\r\nb", "c"}},
       "a\xB0\r\nb\r\nc"},
      {"Chinese text",
       g("天气\r\n晴\r\n\r\n你好\r\n你好呀"),
       {{g("天气"), g("晴")}, {g("你好"), g("你好呀")}},
       g("天气\r\n晴\r\n\r\n你好\r\n你好呀")},
  };
  for (const Case& test : cases) {
    // One database serves every case: each case rewrites the file and loads again, so a load
    // replaces all pairs from the case before.
    auto database = database_with({});
    write_bytes(reply_file(), test.file);
    ASSERT_TRUE(database->load_word_database()) << test.name;
    EXPECT_EQ(database->editor_rows(), test.pairs) << test.name;
    EXPECT_EQ(database->size(), test.pairs.size()) << test.name;
    ASSERT_TRUE(database->save_word_database()) << test.name;
    EXPECT_EQ(read_bytes(reply_file()), test.saved) << test.name;
  }
}

TEST_F(WordDatabaseTest, MissingFileLoadsEmpty) {
  auto database = database_with({{"a", "b"}});
  fs::remove(reply_file());
  // A missing file counts as an empty database: the load succeeds and drops the pairs held in
  // memory.
  ASSERT_TRUE(database->load_word_database());
  EXPECT_EQ(database->size(), 0u);
  EXPECT_EQ(database->editor_row_count(), 0u);
  EXPECT_EQ(database->find_reply("a", "d"), "d");
}

TEST_F(WordDatabaseTest, UnreadableFileChangesNothing) {
  auto database = database_with({{"a", "b"}});
  fs::remove(reply_file());
  fs::create_directory(reply_file());  // exists, but reading it fails
  // The load fails and both the lookup copy and the editor copy keep what they held.
  EXPECT_FALSE(database->load_word_database());
  EXPECT_EQ(database->find_reply("a", ""), "b");
  EXPECT_EQ(database->editor_rows(), (std::vector<WordPair>{{"a", "b"}}));
}

TEST_F(WordDatabaseTest, ParserAgreesWithSplittingOnRandomFiles) {
  std::mt19937 random(11);
  // Three CRs and three LFs among ten bytes make separators common, often right after the lead
  // bytes 0x81 and 0xB0.
  const std::string bytes_used = "\r\n\r\n\r\nab\x81\xB0 ";
  for (int round = 0; round < 3000; ++round) {
    std::string file;
    const std::size_t size = random() % 24;
    for (std::size_t i = 0; i < size; ++i) file += bytes_used[random() % bytes_used.size()];
    // The parser must split where split_text does.
    const std::vector<WordPair> pairs = parse_word_pairs(file);
    ASSERT_EQ(pairs, plain_parse(file)) << "file " << ::testing::PrintToString(file);
    // What was loaded is saved so that it loads the same again.
    ASSERT_EQ(parse_word_pairs(format_word_pairs(pairs)), pairs)
        << "file " << ::testing::PrintToString(file);
  }
}

TEST_F(WordDatabaseTest, EditorCopyReachesLookupOnlyWhenSaved) {
  auto database = database_with({{"a", "1"}});
  // Editor changes, an added row and a replaced row 0, do not reach lookup before a save.
  database->add_editor_row({"b", "2"});
  ASSERT_TRUE(database->set_editor_row(0, {"c", "3"}));
  EXPECT_EQ(database->find_reply("a", ""), "1");
  EXPECT_EQ(database->find_reply("b", ""), "");

  ASSERT_TRUE(database->save_word_database());
  // After the save, lookup holds exactly the editor rows, so "a" is gone.
  EXPECT_EQ(database->find_reply("a", ""), "");
  EXPECT_EQ(database->find_reply("b", ""), "2");
  EXPECT_EQ(read_bytes(reply_file()), "c\r\n3\r\n\r\nb\r\n2");

  ASSERT_TRUE(database->remove_editor_row(0));
  // Removing a row past the end returns false and changes nothing.
  EXPECT_FALSE(database->remove_editor_row(5));
  database->set_editor_rows({});
  ASSERT_TRUE(database->save_word_database());
  // An empty editor saves as an empty file and leaves lookup empty.
  EXPECT_EQ(read_bytes(reply_file()), "");
  EXPECT_EQ(database->find_reply("c", g("不懂")), g("不懂"));
}

// Until the editor changes a row, its rows are the lookup copy's pairs; after a change they are
// its own, and pairs learned before and after the change reach both copies, in their place.
TEST_F(WordDatabaseTest, EditsAndLearningMeetInOneSave) {
  auto database = database_with({{"a", "1"}, {"b", "2"}});
  ASSERT_TRUE(database->learn_pair("q", "x"));
  // With the editor untouched, its rows are the lookup pairs followed by the learned one.
  EXPECT_EQ(database->editor_rows(), (std::vector<WordPair>{{"a", "1"}, {"b", "2"}, {"q", "x"}}));
  ASSERT_TRUE(database->set_editor_row(1, {"c", "3"}));
  // Learned after the editor's first change, yet still appended to the editor's own rows.
  ASSERT_TRUE(database->learn_pair("r", "y"));
  ASSERT_TRUE(database->remove_editor_row(0));
  const std::vector<WordPair> edited = {{"c", "3"}, {"q", "x"}, {"r", "y"}};
  EXPECT_EQ(database->editor_rows(), edited);
  EXPECT_EQ(database->editor_row(2), (WordPair{"r", "y"}));
  // A row index past the end gives an empty pair.
  EXPECT_EQ(database->editor_row(3), WordPair{});
  // Lookup still has the loaded pairs plus both learned ones; the edited "c" is not there yet.
  for (const char* seen : {"a", "b", "q", "r"}) EXPECT_NE(database->find_reply(seen, ""), "");
  EXPECT_EQ(database->find_reply("c", ""), "");

  ASSERT_TRUE(database->save_word_database());
  // The save writes the editor's rows, so "a" and "b" drop out of lookup.
  EXPECT_EQ(parse_word_pairs(read_bytes(reply_file())), edited);
  EXPECT_EQ(database->size(), 3u);
  EXPECT_EQ(database->find_reply("a", "-"), "-");
  EXPECT_EQ(database->find_reply("c", ""), "3");
  EXPECT_EQ(database->find_reply("r", ""), "y");

  // Learned after the save, with the editor untouched: saved at the end, once.
  ASSERT_TRUE(database->learn_pair("s", "z"));
  ASSERT_TRUE(database->save_word_database());
  std::vector<WordPair> all = edited;
  all.push_back({"s", "z"});
  EXPECT_EQ(parse_word_pairs(read_bytes(reply_file())), all);
  EXPECT_EQ(database->editor_rows(), all);
  EXPECT_EQ(database->first_editor_row_with_empty_cell(), std::nullopt);
  // An empty reply in row 3 is what first_editor_row_with_empty_cell reports.
  ASSERT_TRUE(database->set_editor_row(3, {"s", ""}));
  EXPECT_EQ(database->first_editor_row_with_empty_cell(), std::optional<std::size_t>(3));
}

TEST_F(WordDatabaseTest, ReloadDropsLearnedPairsButKeepsTheFlag) {
  auto database = database_with({{"a", "1"}});
  ASSERT_TRUE(database->learn_pair("q", "x"));
  EXPECT_EQ(database->find_reply("q", ""), "x");
  // The load replaces the lookup copy with the file, losing "q", but the flag stays set because
  // "q" was never saved.
  ASSERT_TRUE(database->load_word_database());
  EXPECT_EQ(database->find_reply("q", ""), "");
  EXPECT_EQ(database->editor_rows(), (std::vector<WordPair>{{"a", "1"}}));
  EXPECT_TRUE(database->unsaved_learning());
}

// --- Failed writes --------------------------------------------------------------------------

// Runs `body` with the process unable to write files larger than `limit` bytes (as on a full
// disk): the write fails midway instead of killing the process.
template <class Body>
void with_file_size_limit(rlim_t limit, Body body) {
  // The old limit is kept so it can be restored after `body`.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = limit;
  // The handler is replaced before the limit is lowered, so a write past the limit cannot stop the
  // process.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // `body` runs under the lowered limit; afterwards the limit and then the handler are put back.
  body();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
}

TEST_F(WordDatabaseTest, FailedSaveKeepsTheOldFileAndTheFlag) {
  struct Case {
    const char* name;
    std::function<void(const std::function<void()>&)> failing;
  };
  // Two ways to fail. A 64-byte limit, which the 51-pair file passes. A folder at the target path,
  // removed afterwards and replaced by a file holding the old bytes "a\r\n1".
  const std::vector<Case> cases = {
      {"disk full midway",
       [](const std::function<void()>& save) { with_file_size_limit(64, save); }},
      {"target replaced by a folder",
       [this](const std::function<void()>& save) {
         fs::remove(reply_file());
         fs::create_directories(reply_file() / "inside");
         save();
         fs::remove_all(reply_file());
         write_bytes(reply_file(), "a\r\n1");
       }},
  };
  for (const Case& test : cases) {
    auto database = database_with({{"a", "1"}});
    const std::string old_bytes = read_bytes(reply_file());
    // Fifty learned pairs make the file well longer than 64 bytes.
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(database->learn_pair("q" + std::to_string(i), "answer"));
    bool saved = true;
    // The WordSaveResult converts to bool, false when the save failed.
    test.failing([&] { saved = static_cast<bool>(database->save_word_database()); });
    EXPECT_FALSE(saved) << test.name;
    EXPECT_TRUE(database->unsaved_learning()) << test.name;
    EXPECT_EQ(read_bytes(reply_file()), old_bytes) << test.name;
    EXPECT_EQ(database->find_reply("q7", ""), "answer") << test.name;
    // After a failed save, reply.ini must be the only entry left in config/.
    for (const auto& item : fs::directory_iterator(reply_file().parent_path())) {
      EXPECT_EQ(item.path().filename(), "reply.ini") << test.name << ": left behind";
    }
    // Once the disk has room again the save goes through.
    ASSERT_TRUE(database->save_word_database()) << test.name;
    EXPECT_FALSE(database->unsaved_learning()) << test.name;
    // The loaded pair plus fifty learned ones.
    EXPECT_EQ(parse_word_pairs(read_bytes(reply_file())).size(), 51u) << test.name;
  }
}

// A reply file that exists but could not be read at the load is never written over: it may
// hold every pair the robot ever knew. Learning goes on in memory meanwhile.
TEST_F(WordDatabaseTest, FileThatCouldNotBeReadIsNotSavedOver) {
  struct Case {
    const char* name;
    std::function<void()> spoil;  // makes reply.ini unreadable
    bool needs_permissions;
  };
  // A folder, a FIFO and a file without read permission each make the load fail.
  const std::vector<Case> cases = {
      {"folder in its place", [this] { fs::create_directory(reply_file()); }, false},
      {"pipe in its place", [this] { ASSERT_EQ(::mkfifo(reply_file().c_str(), 0644), 0); }, false},
      {"no right to read it",
       [this] {
         write_bytes(reply_file(), "old\r\npairs");
         fs::permissions(reply_file(), fs::perms::none);
       },
       true},
  };
  for (const Case& test : cases) {
    // Skipped when the test runs as root.
    if (test.needs_permissions && ::geteuid() == 0) continue;  // root reads it all the same
    fs::remove_all(reply_file());
    test.spoil();
    // The file type is remembered so the test can check the save did not replace what is at the
    // path.
    const fs::file_type spoilt = fs::symlink_status(reply_file()).type();
    WordDatabase database(reply_file());
    EXPECT_FALSE(database.load_word_database()) << test.name;
    EXPECT_TRUE(database.load_failed()) << test.name;
    ASSERT_TRUE(database.learn_pair("q", "a")) << test.name;
    EXPECT_EQ(database.find_reply("q", ""), "a") << test.name;

    const WordSaveResult saved = database.save_word_database();
    // The save reports LoadFailed, with a message that differs from an ordinary write failure.
    EXPECT_EQ(saved.status, WordSaveStatus::LoadFailed) << test.name;
    EXPECT_NE(word_save_failure_text(saved), word_save_failure_text({WordSaveStatus::WriteFailed}))
        << test.name;
    EXPECT_EQ(fs::symlink_status(reply_file()).type(), spoilt) << test.name;
    EXPECT_TRUE(database.unsaved_learning()) << test.name;

    // Once a load succeeds the file is the database's own again.
    fs::permissions(reply_file(), fs::perms::owner_all);
    fs::remove_all(reply_file());
    write_bytes(reply_file(), "k\r\nv");
    ASSERT_TRUE(database.load_word_database()) << test.name;
    EXPECT_FALSE(database.load_failed()) << test.name;
    ASSERT_TRUE(database.save_word_database()) << test.name;
  }
}

// Cells edited by hand never hold a line break (pasted text), and a row without reply is
// refused with its number: either would shift or split pairs in the file.
TEST_F(WordDatabaseTest, EditorRowsStayStorable) {
  struct CellCase {
    std::string typed;
    std::string kept;
  };
  // Each CR, LF or CRLF becomes one space: "\r\n\r\nx" has two CRLFs and becomes "  x".
  const std::vector<CellCase> cells = {
      {"a\r\nb", "a b"},
      {"a\nb", "a b"},
      {"a\rb", "a b"},
      {"\r\n\r\nx", "  x"},
      {g("天\r\n气"), g("天 气")},
      {g("无换行"), g("无换行")},
  };
  for (const CellCase& cell : cells) {
    EXPECT_EQ(one_line_cell(cell.typed), cell.kept);
    auto database = database_with({{"k", "v"}});
    // set_editor_row and add_editor_row flatten cells the same way, and the file then holds the
    // flattened text.
    ASSERT_TRUE(database->set_editor_row(0, {cell.typed, cell.typed}));
    database->add_editor_row({"k2", cell.typed});
    const std::vector<WordPair> expected = {{cell.kept, cell.kept}, {"k2", cell.kept}};
    EXPECT_EQ(database->editor_rows(), expected);
    ASSERT_TRUE(database->save_word_database());
    EXPECT_EQ(parse_word_pairs(read_bytes(reply_file())), expected);
  }

  auto database = database_with({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  const std::string before = read_bytes(reply_file());
  // An empty reply in row 1 makes the save fail with UnstorableRow and row 1. The message names
  // the row counted from one ("第2行"), and the file and lookup are unchanged.
  ASSERT_TRUE(database->set_editor_row(1, {"b", ""}));
  EXPECT_EQ(first_row_with_empty_cell(database->editor_rows()), std::optional<std::size_t>(1));
  const WordSaveResult saved = database->save_word_database();
  EXPECT_EQ(saved.status, WordSaveStatus::UnstorableRow);
  EXPECT_EQ(saved.row, 1u);
  EXPECT_NE(word_save_failure_text(saved).find(g("第2行")), std::string::npos);
  EXPECT_EQ(read_bytes(reply_file()), before);
  EXPECT_EQ(database->find_reply("c", ""), "3");
  // An empty keyword comes back from the file whole: the database stores it (the editor asks
  // for a keyword before it saves).
  ASSERT_TRUE(database->set_editor_row(1, {"", "2"}));
  EXPECT_EQ(first_row_with_empty_cell(database->editor_rows()), std::optional<std::size_t>(1));
  ASSERT_TRUE(database->save_word_database());
  EXPECT_EQ(parse_word_pairs(read_bytes(reply_file())), database->editor_rows());
}

// --- Threads ------------------------------------------------------------------------------

TEST_F(WordDatabaseTest, PollThreadLooksUpAndLearnsWhileTheWindowLoadsAndSaves) {
  auto database = database_with({{"a", "1"}, {"b", "2"}});
  std::atomic<bool> done{false};
  std::thread poll([&] {
    // The poll thread runs until `done` is set, and for at least 200 rounds.
    for (int i = 0; !done.load() || i < 200; ++i) {
      const std::string reply = database->find_reply("ab", "");
      // "ab" matches the keywords "a" and "b", and the reply must be one of the allowed values.
      EXPECT_TRUE(reply == "1" || reply == "2" || reply.starts_with("x")) << reply;
      database->learn_pair("k" + std::to_string(i), "x" + std::to_string(i));
      database->reply_candidates("k1");
    }
  });
  for (int i = 0; i < 30; ++i) {
    database->add_editor_row({"e" + std::to_string(i), "y"});
    database->editor_rows();
    if (i % 3 == 0) {
      // The window saves on every third step and loads again on every fifth; a load drops pairs
      // learned since the last save.
      EXPECT_TRUE(database->save_word_database());
    }
    if (i % 5 == 0) {
      EXPECT_TRUE(database->load_word_database());
    }
  }
  done = true;
  poll.join();
  ASSERT_TRUE(database->save_word_database());
  // After the final save, the lookup copy and the editor copy hold the same number of pairs.
  EXPECT_EQ(database->size(), database->editor_row_count());
}

}  // namespace
}  // namespace novrel
