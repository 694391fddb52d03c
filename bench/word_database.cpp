// Reply database: lookups per second through the keyword index against the plain scan of every
// pair, with 1,000, 100,000 and 1,000,000 pairs; loading a 1,000,000-pair file; learning a
// pair into a large database.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchmark_main.h"
#include "core/common/random.h"
#include "core/robot/word_database.h"
#include "core/text/search.h"
#include "word_texts.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

using bench::make_messages;
using bench::make_pairs;
using bench::TextMaker;

// Made once on first call: mkdtemp fills in the XXXXXX of the pattern in place, and every later
// call returns the same folder, so all saved reply files sit together and can be removed at exit.
fs::path scratch_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "bench-words-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return folder;
}

struct Fixture {
  std::vector<WordPair> pairs;
  std::vector<std::string> messages;
  std::unique_ptr<WordDatabase> database;
};

// Each pair count is built once and kept in the static map, so every benchmark with the same Arg
// shares its pairs, messages and saved file, and the building happens before any timing loop
// starts.
Fixture& fixture(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> fixtures;
  auto& slot = fixtures[count];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->pairs = make_pairs(count);
    slot->messages = make_messages(slot->pairs);
    slot->database = std::make_unique<WordDatabase>(scratch_folder() /
                                                    ("reply-" + std::to_string(count) + ".ini"));
    slot->database->set_editor_rows(slot->pairs);
    // Saved right away because BM_LoadFile and BM_LearnPair open their own databases from this
    // file.
    slot->database->save_word_database();
  }
  return *slot;
}

// The lookup as the plain scan does it: every pair, in order.
std::string plain_scan(const std::vector<WordPair>& pairs, std::string_view message) {
  // Keeps only the replies of the longest matching keyword, measured in bytes: with keywords "ab"
  // and "abcd" both found, best goes 2 then 4 and only the second reply stays; equal lengths add
  // to the candidates.
  std::vector<const std::string*> candidates;
  std::size_t best = 0;
  for (const WordPair& pair : pairs) {
    if (!contains(message, pair.keyword)) continue;
    if (pair.keyword.size() == best) {
      candidates.push_back(&pair.reply);
    } else if (pair.keyword.size() > best) {
      candidates.assign(1, &pair.reply);
      best = pair.keyword.size();
    }
  }
  if (candidates.empty()) return {};
  // The draw from random_int(1, n) is moved down by one to index the candidates.
  return *candidates[static_cast<std::size_t>(random_int(1, static_cast<int>(candidates.size())) -
                                              1)];
}

void BM_IndexedLookup(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    // Cycles through the 1,024 messages, so with more iterations the same messages repeat.
    benchmark::DoNotOptimize(f.database->find_reply(f.messages[i++ % f.messages.size()], "-"));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_IndexedLookup)->Arg(1000)->Arg(100000)->Arg(1000000);

void BM_PlainScanLookup(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_scan(f.pairs, f.messages[i++ % f.messages.size()]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PlainScanLookup)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_LoadFile(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  // A second database on the same file, so the shared fixture's database is never reloaded.
  WordDatabase database(f.database->file());
  // Reloads the whole file each time, and the counter shows the pair count after the last load.
  for (auto _ : state) database.load_word_database();
  state.counters["pairs"] = static_cast<double>(database.size());
}
BENCHMARK(BM_LoadFile)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LearnPair(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  WordDatabase database(f.database->file());
  // Loaded outside the loop so that only learning is timed; seed 5 makes the learned texts the
  // same in every run.
  database.load_word_database();
  TextMaker maker(5);
  for (auto _ : state) database.learn_pair(maker.text(2, 4), maker.text(3, 8));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LearnPair)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace novrel

int main(int argc, char** argv) {
  return novrel::bench::run_benchmarks(argc, argv, [] {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing at exit.
    std::filesystem::remove_all(novrel::scratch_folder(), ignored);
  });
}
