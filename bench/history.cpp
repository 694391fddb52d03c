// The history's goals: recording costs the event thread little per message, and with a million
// rows a substring search returns its first page quickly while the file stays small.
// NOVREL_BENCH_HISTORY_ROWS sets the size of the searched database (default 1,000,000).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/history/history_browse.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
#include "core/text/charset.h"
#include "support/temp_folder.h"

namespace {

using novrel::HistoryQuery;
using novrel::HistoryStore;
using novrel::StoredHistoryRow;

// 天气不错 appears only where the word 天气 is followed by 不错, while 晚安 is a single word. The two
// searches therefore match rows at different rates.
const char* const kWords[] = {"今天", "天气", "不错", "你好", "机器人", "吃饭", "了吗", "明天",
                              "下雨", "带伞", "学习", "工作", "周末", "电影", "音乐", "朋友",
                              "hello", "ok", "哈哈", "谢谢", "群里", "消息", "图片", "晚安"};

// Each call joins 3 to 12 random words. With the fixed seed in BigHistory, every run produces the
// same texts.
std::string sentence(std::mt19937& random) {
  std::uniform_int_distribution<int> length(3, 12);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::string text;
  for (int i = length(random); i > 0; --i) text += kWords[word(random)];
  return text;
}

// One database of `rows` rows per process, made on first use.
struct BigHistory {
  // The members initialise in declaration order: file needs folder, and the constructor fills
  // store. Destruction runs in reverse, so the store closes before the folder goes.
  novrel::testing::TempFolder folder{"novrel-bench-history"};
  std::filesystem::path file = folder.path() / "history.sqlite";
  std::unique_ptr<HistoryStore> store;
  std::int64_t rows = 0;

  BigHistory() {
    const char* wanted = std::getenv("NOVREL_BENCH_HISTORY_ROWS");
    // atoll yields 0 for a non-numeric value, which leaves the database empty.
    rows = wanted ? std::atoll(wanted) : 1000000;
    std::string error;
    novrel::HistoryFault fault;
    auto writer_store = HistoryStore::open(file, error, fault);
    std::mt19937 random(7);
    std::vector<StoredHistoryRow> batch;
    for (std::int64_t id = 1; id <= rows; ++id) {
      StoredHistoryRow row;
      row.id = static_cast<std::uint64_t>(id);
      row.time_ms = 1'800'000'000'000 + id * 1000;
      row.network = "webqq";
      // Odd ids are incoming rows. Each even id is an answer whose answers field points at the row
      // before it, e.g. row 4 answers row 3.
      row.direction = id % 2 ? "in" : "answer";
      // Ids divisible by 3 are group rows with a group number. The others are friend rows.
      row.category = id % 3 ? "好友" : "Q群";
      // Contacts cycle through 500 values: id 42, 542, 1042 and so on all get 10042, the contact
      // of substring_of_one_contact.
      row.contact = std::to_string(10000 + id % 500);
      row.group_number = id % 3 ? "" : "249818602";
      row.answers = id % 2 ? 0 : static_cast<std::uint64_t>(id - 1);
      row.text = sentence(random);
      // Every 100,000th row carries the rare marker, which gives 10 rows in a million. Below
      // 100,000 rows, the rare search finds none.
      if (id % 100000 == 0) row.text += "独一无二的暗号";
      batch.push_back(std::move(row));
      if (batch.size() == 20000) {
        writer_store->insert(batch, error);
        batch.clear();
      }
    }
    // This flushes the last partial batch. When rows is a multiple of 20,000, the batch is empty
    // here.
    writer_store->insert(batch, error);
    // The writing store is closed before the file is reopened for reading only.
    writer_store.reset();
    store = HistoryStore::open_for_reading(file, error);
  }
  double megabytes() const {
    std::uintmax_t bytes = 0;
    // The -wal and -shm companions are counted too. A missing one sets the error code and adds
    // nothing.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ignored;
      const auto size = std::filesystem::file_size(file.string() + suffix, ignored);
      if (!ignored) bytes += size;
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
  }
};

BigHistory& big_history() {
  // The database is built on the first call, outside any timed loop, and only benchmarks that use
  // it pay for it.
  static BigHistory history;
  return history;
}

// The event thread's cost of one recorded message (the writer commits beside it).
void BM_RecordMessage(benchmark::State& state) {
  novrel::testing::TempFolder folder{"novrel-bench-record"};
  novrel::HistoryWriterOptions options;
  options.file = novrel::history_file(folder.path());
  novrel::HistoryWriter writer(options);
  novrel::HistoryRow row;
  row.network = "webqq";
  row.category = novrel::utf8_to_gbk("好友");
  row.contact = "10086001";
  // The category and text are passed to the writer in GBK, converted from the UTF-8 literals.
  row.text = novrel::utf8_to_gbk("今天天气不错，我们出去走走吧？");
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.record(row));
  }
  // One item per iteration makes the reported rate messages recorded per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordMessage)->Unit(benchmark::kMicrosecond);

// The first page (50 rows) of a search, newest first.
void BM_SearchFirstPage(benchmark::State& state, std::string text, std::string contact) {
  BigHistory& history = big_history();
  HistoryQuery query;
  query.search = std::move(text);
  query.contact = std::move(contact);
  query.limit = 50;
  std::size_t found = 0;
  for (auto _ : state) {
    // found keeps the last iteration's count for the counter.
    found = history.store->search(query).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] = static_cast<double>(history.rows);
  state.counters["found"] = static_cast<double>(found);
  state.counters["MB"] = history.megabytes();
}
BENCHMARK_CAPTURE(BM_SearchFirstPage, common_substring, "天气不错", "")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchFirstPage, rare_substring, "独一无二的暗号", "")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchFirstPage, two_characters, "晚安", "")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchFirstPage, substring_of_one_contact, "机器人", "10042")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchFirstPage, everything, "", "")->Unit(benchmark::kMillisecond);

// The history window's first page (200 rows, each answer fetched under its message) and a
// page deep in the file, through the window's own query path.
void BM_WindowPage(benchmark::State& state, std::string text, bool deep) {
  BigHistory& history = big_history();
  HistoryQuery query;
  query.search = std::move(text);
  query.limit = 200;
  // The deep page starts below the middle id: for a million rows, before_id is 500,000.
  if (deep) query.before_id = static_cast<std::uint64_t>(history.rows / 2);
  std::size_t shown = 0;
  for (auto _ : state) {
    const novrel::HistoryPage page = novrel::read_history_page(*history.store, query);
    shown = 0;
    // Each thread counts itself plus every answer shown under it.
    for (const auto& thread : page.threads) shown += 1 + thread.answers.size();
    benchmark::DoNotOptimize(shown);
  }
  state.counters["rows"] = static_cast<double>(history.rows);
  state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK_CAPTURE(BM_WindowPage, first_page, "", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowPage, middle_page, "", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowPage, first_page_of_a_search, "天气不错", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowPage, first_page_two_characters, "晚安", false)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
