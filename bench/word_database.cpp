// Reply database: lookups per second through the keyword index against the plain scan of every
// pair, with 1,000, 100,000 and 1,000,000 pairs; loading a 1,000,000-pair file; learning a
// pair into a large database.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/robot/word_database.h"
#include "core/text/search.h"
#include "core/common/random.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

// Random GBK texts: common Chinese characters (lead B0..D7, trail A1..FE) mixed with a few
// ASCII letters, like chat messages.
class TextMaker {
 public:
  explicit TextMaker(unsigned seed) : random_(seed) {}

  std::string character() {
    if (pick(8) == 0) return std::string(1, static_cast<char>((pick(2) ? 'a' : 'A') + pick(26)));
    std::string two(2, '\0');
    two[0] = static_cast<char>(0xB0 + pick(0xD7 - 0xB0 + 1));
    two[1] = static_cast<char>(0xA1 + pick(0xFE - 0xA1 + 1));
    return two;
  }
  std::string text(std::size_t min_chars, std::size_t max_chars) {
    std::string out;
    const std::size_t count = min_chars + pick(max_chars - min_chars + 1);
    for (std::size_t i = 0; i < count; ++i) out += character();
    return out;
  }
  std::size_t pick(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

 private:
  std::mt19937 random_;
};

std::vector<WordPair> make_pairs(std::size_t count) {
  TextMaker maker(static_cast<unsigned>(count));
  std::vector<WordPair> pairs;
  pairs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) pairs.push_back({maker.text(2, 4), maker.text(3, 12)});
  return pairs;
}

// Chat-sized messages, a third of them holding a keyword of the database.
std::vector<std::string> make_messages(const std::vector<WordPair>& pairs) {
  TextMaker maker(99);
  std::vector<std::string> messages;
  for (int i = 0; i < 1024; ++i) {
    std::string message = maker.text(4, 20);
    if (i % 3 == 0) message += pairs[maker.pick(pairs.size())].keyword + maker.text(0, 5);
    messages.push_back(std::move(message));
  }
  return messages;
}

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
    slot->database->save_word_database();
  }
  return *slot;
}

// The lookup as the plain scan does it: every pair, in order.
std::string plain_scan(const std::vector<WordPair>& pairs, std::string_view message) {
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
  return *candidates[static_cast<std::size_t>(random_int(1, static_cast<int>(candidates.size())) -
                                              1)];
}

void BM_IndexedLookup(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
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
  WordDatabase database(f.database->file());
  for (auto _ : state) database.load_word_database();
  state.counters["pairs"] = static_cast<double>(database.size());
}
BENCHMARK(BM_LoadFile)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LearnPair(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  WordDatabase database(f.database->file());
  database.load_word_database();
  TextMaker maker(5);
  for (auto _ : state) database.learn_pair(maker.text(2, 4), maker.text(3, 8));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LearnPair)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace novrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(novrel::scratch_folder(), ignored);
  return 0;
}
