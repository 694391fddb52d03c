// Memory: the resident size of a process that loads a 1,000,000-pair reply database (with its
// load time, and the lookup checked against the plain scan on a sample of messages), and of
// one that logs 100,000 received messages into the message box. Each is measured in a fresh
// child process (this program started again), so nothing of the generator or of the other
// measurement is counted.
// Goals: RSS with the database loaded at most 3 times the file size + 30 MB; load under 1 s;
// every sampled lookup equal to the plain scan; RSS flat (within 5 MB) over 100,000 messages.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark_main.h"
#include "core/channel/message_box_log.h"
#include "core/robot/word_database.h"
#include "core/text/charset.h"
#include "support/reference_lookup.h"
#include "word_texts.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPairs = 1'000'000;
constexpr std::size_t kSampledMessages = 120;
constexpr int kLoggedMessages = 100'000;
constexpr int kWarmMessages = 1'000;

double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double megabytes(std::uintmax_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// --- The children -------------------------------------------------------------------------

double cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Loads `file` and prints: RSS before, RSS after (MB), load time (ms), pairs, lookups sampled,
// lookups that differ from the plain scan, load CPU time (ms).
int child_load(const fs::path& file) {
  const double before = rss_mb();
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_ms();
  WordDatabase database(file);
  if (!database.load_word_database()) return 1;
  const double load_cpu_ms = cpu_ms() - cpu_start;
  const double load_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double after = rss_mb();

  // The sample, checked once the size is taken: the plain scan needs the pairs of its own.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<WordPair> pairs = parse_word_pairs(bytes);
  const std::vector<std::string> messages = bench::make_messages(pairs, kSampledMessages);
  std::size_t differing = 0;
  for (const std::string& message : messages) {
    if (database.reply_candidates(message) != testing::plain_scan(pairs, message)) ++differing;
  }
  std::printf("%.2f %.2f %.1f %zu %zu %zu %.1f\n", before, after, load_ms, database.size(),
              messages.size(), differing, load_cpu_ms);
  return 0;
}

// Logs messages into a message box log as the headless robot keeps it and prints the RSS
// after the first 1,000 and after 100,000 (MB).
int child_log() {
  MessageBoxLog log;
  const std::string category = utf8_to_gbk("好友");
  bench::TextMaker maker(3);
  double warm = 0;
  for (int i = 1; i <= kLoggedMessages; ++i) {
    log.add_message_box_entry(category, utf8_to_gbk("来自好友：1008600") + std::to_string(i % 10) +
                                            utf8_to_gbk("的消息：") + maker.text(10, 60) + "\"");
    if (i == kWarmMessages) warm = rss_mb();
  }
  std::printf("%.2f %.2f\n", warm, rss_mb());
  return 0;
}

// --- The parent ---------------------------------------------------------------------------

std::string self_path;

// Runs this program with `arguments` and gives the numbers of the line it prints.
std::vector<double> run_child(const std::string& arguments) {
  const std::string command = "'" + self_path + "' " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::vector<double> numbers;
  if (pipe == nullptr) return numbers;
  char line[512] = {};
  if (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream read(line);
    for (double value; read >> value;) numbers.push_back(value);
  }
  if (::pclose(pipe) != 0) numbers.clear();
  return numbers;
}

fs::path scratch_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "bench-memory-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return folder;
}

const fs::path& million_pair_file() {
  static const fs::path file = [] {
    const fs::path path = scratch_folder() / "reply.ini";
    std::ofstream(path, std::ios::binary) << format_word_pairs(bench::make_pairs(kPairs));
    return path;
  }();
  return file;
}

// What the runs measured, for the summary line.
std::map<std::string, std::vector<double>> measured;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ReplyDatabaseMemory(benchmark::State& state) {
  const fs::path& file = million_pair_file();
  const double file_mb = megabytes(fs::file_size(file));
  const double goal_mb = 3 * file_mb + 30;
  std::vector<double> child;
  for (auto _ : state) child = run_child("--load '" + file.string() + "'");
  if (child.size() != 7) {
    state.SkipWithError("the loading child failed");
    return;
  }
  state.counters["file_MB"] = file_mb;
  state.counters["rss_MB"] = child[1];
  state.counters["goal_MB"] = goal_mb;
  state.counters["of_goal"] = child[1] / goal_mb;
  state.counters["load_ms"] = child[2];
  state.counters["load_cpu_ms"] = child[6];
  state.counters["pairs"] = child[3];
  state.counters["differing"] = child[5];
  measured["file"].push_back(file_mb);
  measured["rss"].push_back(child[1]);
  measured["load"].push_back(child[2]);
  measured["load_cpu"].push_back(child[6]);
  measured["sampled"].push_back(child[4]);
  measured["differing"].push_back(child[5]);
}
BENCHMARK(BM_ReplyDatabaseMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_MessageBoxMemory(benchmark::State& state) {
  std::vector<double> child;
  for (auto _ : state) child = run_child("--log");
  if (child.size() != 2) {
    state.SkipWithError("the logging child failed");
    return;
  }
  state.counters["rss_1k_MB"] = child[0];
  state.counters["rss_100k_MB"] = child[1];
  state.counters["growth_MB"] = child[1] - child[0];
  measured["growth"].push_back(child[1] - child[0]);
}
BENCHMARK(BM_MessageBoxMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void print_summary() {
  if (measured["rss"].empty() || measured["growth"].empty()) return;
  const double file = median(measured["file"]);
  const double rss = median(measured["rss"]);
  const double goal = 3 * file + 30;
  const double growth = median(measured["growth"]);
  std::printf(
      "summary: reply database of %zu pairs (%.1f MB file): RSS %.1f MB, %.2f of the goal "
      "%.1f MB, load %.0f ms (%.0f ms CPU), %.0f/%.0f sampled lookups equal to the plain scan; "
      "message box: "
      "RSS grows %.1f MB over %d messages (goal 5 MB)\n",
      kPairs, file, rss, rss / goal, goal, median(measured["load"]), median(measured["load_cpu"]),
      median(measured["sampled"]) - median(measured["differing"]), median(measured["sampled"]),
      growth, kLoggedMessages);
}

}  // namespace
}  // namespace novrel

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") return novrel::child_load(argv[2]);
  if (argc == 2 && std::string(argv[1]) == "--log") return novrel::child_log();
  novrel::self_path = std::filesystem::read_symlink("/proc/self/exe").string();
  return novrel::bench::run_benchmarks(argc, argv, [] {
    novrel::print_summary();
    std::error_code ignored;
    std::filesystem::remove_all(novrel::scratch_folder(), ignored);
  });
}
