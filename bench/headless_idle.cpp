// The headless robot at rest: novrel-qq --headless signed in to qqsim with auto-reply, polling,
// nothing arriving. Its resident size (RSS), its proportional share (PSS, shared library pages
// divided among the processes that map them) and its private dirty memory are read from /proc,
// and whether any Qt library is mapped. Both ways in are measured: the desktop program handing
// the run to the Qt-free program, and the Qt-free program started directly.
// Goal: idle RSS at most 12 MB.
#include <benchmark/benchmark.h>
#include <signal.h>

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
#include "sim/testing/qqsim_fixture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using namespace std::chrono_literals;

struct Resident {
  double rss_mb = 0;
  double pss_mb = 0;
  double private_dirty_mb = 0;
  bool maps_qt = false;
};

// A "Name:   123 kB" line of a /proc summary file, in MB.
double field_mb(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    double kb = 0;
    fields >> kb;
    return kb / 1024.0;
  }
  return 0;
}

Resident read_resident(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  Resident resident;
  resident.rss_mb = field_mb(proc + "status", "VmRSS");
  resident.pss_mb = field_mb(proc + "smaps_rollup", "Pss");
  resident.private_dirty_mb = field_mb(proc + "smaps_rollup", "Private_Dirty");
  std::ifstream maps(proc + "maps");
  std::string line;
  while (std::getline(maps, line)) resident.maps_qt |= line.find("libQt") != std::string::npos;
  return resident;
}

std::map<std::string, std::vector<Resident>> measured;

void BM_HeadlessIdle(benchmark::State& state, const char* program) {
  for (auto _ : state) {
    qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "30000"});
    const testing::TempFolder folder("novrel-bench-idle");
    testing::ChildProcess robot(
        {program, "--headless", "--auto-reply", "--server", sim.host_port(), "--qq",
         qqsim_test::DemoAccount::kQq, "--password-stdin", "--workdir", folder.path().string()},
        testing::ChildProcess::Reads::kStandardError);
    robot.write_stdin(std::string(qqsim_test::DemoAccount::kPassword) + "\n");
    if (!robot.wait_for_output("signed in as", 60s) ||
        !sim.wait_until([&] { return sim.state()["waiting_polls"] == 1; }, 60s)) {
      state.SkipWithError("the robot did not sign in");
      return;
    }
    const Resident resident = read_resident(robot.pid());
    robot.send_signal(SIGTERM);
    robot.wait_exit(30s);
    measured[program].push_back(resident);
    state.counters["rss_MB"] = resident.rss_mb;
    state.counters["pss_MB"] = resident.pss_mb;
    state.counters["private_dirty_MB"] = resident.private_dirty_mb;
    state.counters["maps_qt"] = resident.maps_qt ? 1 : 0;
  }
}
BENCHMARK_CAPTURE(BM_HeadlessIdle, through_novrel_qq, NOVREL_QQ_PATH)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK_CAPTURE(BM_HeadlessIdle, novrel_qq_headless, NOVREL_QQ_HEADLESS_PATH)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_summary() {
  const auto& runs = measured[NOVREL_QQ_PATH];
  std::vector<double> rss, pss, dirty;
  bool qt = false;
  for (const Resident& r : runs) {
    rss.push_back(r.rss_mb);
    pss.push_back(r.pss_mb);
    dirty.push_back(r.private_dirty_mb);
    qt |= r.maps_qt;
  }
  std::printf(
      "summary: headless robot idle (novrel-qq --headless, median of %zu): RSS %.1f MB (goal "
      "12 MB), PSS %.1f MB, private dirty %.1f MB, Qt mapped: %s\n",
      runs.size(), median(rss), median(pss), median(dirty), qt ? "yes" : "no");
}

}  // namespace
}  // namespace novrel

int main(int argc, char** argv) {
  return novrel::bench::run_benchmarks(argc, argv, novrel::print_summary);
}
