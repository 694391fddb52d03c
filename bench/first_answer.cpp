// A big account's first answer after sign-in: qqsim's world has 5,000 friends and 500 groups, so
// the start-up queues 5,500 list-fill items (one number lookup each). A friend message is waiting
// in the first poll; the time measured runs from the end of the sign-in (the robot not yet made)
// until its answer reaches qqsim. Each iteration signs in anew and starts a new robot.
// Goal: the first answer within 50 ms.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "benchmark_main.h"
#include "core/runtime/robot_app.h"
#include "core/session/sign_in.h"
#include "core/web/web_engine.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/core_fakes.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// write_big_world and print_summary both read these two counts, so the world file and the
// summary's row figure (kFriends + kGroups, 5,500 here) stay in step.
constexpr int kFriends = 5000;
constexpr int kGroups = 500;
constexpr const char* kAccountQq = "10001";
constexpr const char* kPassword = "big-account";
// This equals the first friend write_big_world makes (20001 + 0), so the injected message comes
// from a friend the world knows.
constexpr const char* kAskingFriendQq = "20001";

// The result is in milliseconds as a double, keeping fractions: 1,500 µs gives 1.5.
double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The vector is taken by value, so sorting leaves the caller's order alone. For an even count the
// upper middle wins: {3,1,4,2} sorts to {1,2,3,4}, and index 2 gives 3. An empty vector gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The function-local static fixes the path once per process. The process id keeps parallel runs
// apart, and main removes the folder after the benchmarks.
fs::path scratch_folder() {
  static const fs::path folder =
      fs::temp_directory_path() / ("novrel-bench-first-answer-" + std::to_string(::getpid()));
  return folder;
}

// Friends get numbers 20001 up to 20000 + kFriends. Each group gets a gid, a code and a number
// counted up from its own base, plus an empty member list. Every call rewrites world.json.
fs::path write_big_world() {
  nlohmann::json friends = nlohmann::json::array();
  for (int i = 0; i < kFriends; ++i) {
    friends.push_back({{"qq", std::to_string(20001 + i)}, {"nick", "friend " + std::to_string(i)}});
  }
  nlohmann::json groups = nlohmann::json::array();
  for (int i = 0; i < kGroups; ++i) {
    // These bases are above the int range, so the LL literals keep each sum a 64-bit value.
    groups.push_back({{"gid", std::to_string(3000000001LL + i)},
                      {"code", std::to_string(3100000001LL + i)},
                      {"number", std::to_string(400001 + i)},
                      {"name", "group " + std::to_string(i)},
                      {"members", nlohmann::json::array()}});
  }
  const nlohmann::json world = {
      {"account", {{"qq", kAccountQq}, {"password", kPassword}, {"nick", "big account"}}},
      {"friends", friends},
      {"groups", groups}};
  // The folder must exist first: an ofstream on a missing folder opens nothing, and the write
  // would be lost without an error.
  fs::create_directories(scratch_folder());
  const fs::path file = scratch_folder() / "world.json";
  std::ofstream(file, std::ios::binary) << world.dump();
  return file;
}

// The real web engine, telling when the first friend message reached qqsim.
class AnswerWatchingWeb final : public novrel::WebClient {
 public:
  // The time is read only after the real engine's reply has returned, so it includes the round
  // trip to qqsim. Only the first friend send sets answered_at_. Later sends still notify, which
  // does no harm.
  novrel::WebResult access(const novrel::WebRequest& request) override {
    novrel::WebResult reply = engine_.access(request);
    if (request.url.find("/channel/send_buddy_msg2") != std::string::npos) {
      std::lock_guard lock(mutex_);
      if (!answered_) answered_at_ = Clock::now();
      answered_ = true;
      changed_.notify_all();
    }
    return reply;
  }
  std::string read_file(const std::string& url, int timeout_seconds) override {
    return engine_.read_file(url, timeout_seconds);
  }
  // When the first answer went out; nullopt when none came within the limit.
  std::optional<Clock::time_point> wait_first_answer(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return answered_; })) return std::nullopt;
    return answered_at_;
  }

 private:
  novrel::WebEngine engine_;
  // The mutex guards answered_ and answered_at_. The robot's threads write them in access, while
  // the benchmark thread reads them in wait_first_answer.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  Clock::time_point answered_at_;
};

// Both figures count from the same instant, the end of the sign-in.
struct StartFigures {
  double first_answer_ms = 0;
  double lists_filled_ms = 0;
};

// One sign-in and one robot start against a reset qqsim; nullopt when something failed.
std::optional<StartFigures> start_once(qqsim_test::QqsimProcess& sim) {
  sim.reset();
  const fs::path workdir = scratch_folder() / "robot";
  // Wiping the robot folder means every iteration starts without files left by the previous one.
  fs::remove_all(workdir);
  fs::create_directories(workdir / "config");
  fs::create_directories(workdir / "plugin");
  std::ofstream(workdir / "config" / "reply.ini", std::ios::binary) << "ping\r\npong";

  AnswerWatchingWeb web;
  novrel::ServerSettings servers = novrel::ServerSettings::defaults();
  servers.point_all_at(sim.host_port());
  novrel::SessionState session;
  novrel::Services services{web, servers, session};
  novrel::testing::ScriptedOperator prompt;
  novrel::SignIn sign_in(services, prompt, novrel::WorkingFolder(workdir));
  if (!sign_in.sign_in(kAccountQq, kPassword, "", 1)) return std::nullopt;
  // The message is injected after the sign-in but before the robot exists, so it is already
  // waiting when the first poll goes out.
  sim.inject({{"type", "message"}, {"from_qq", kAskingFriendQq}, {"text", "ping"}});

  StartFigures figures;
  // The clock starts before RobotApp is built, so its construction counts toward both figures.
  const auto signed_in = Clock::now();
  novrel::RobotApp app(novrel::WorkingFolder(workdir), services);
  app.set_auto_reply_override(true);
  app.start_robot();
  const auto answered = web.wait_first_answer(std::chrono::seconds(120));
  // This waits until the send queue is idle, so lists_filled covers the whole start-up queue, not
  // just the answer.
  const bool filled = app.wait_send_idle(Clock::now() + std::chrono::seconds(300));
  const auto filled_at = Clock::now();
  // The robot is stopped even when a wait failed, so it is gone before web and services, which are
  // locals, are destroyed.
  app.sign_out_and_stop();
  if (!answered || !filled) return std::nullopt;
  figures.first_answer_ms = ms_between(signed_in, *answered);
  figures.lists_filled_ms = ms_between(signed_in, filled_at);
  return figures;
}

// These vectors live for the whole process and gather every successful iteration, which feeds both
// the counters and print_summary.
std::vector<double> first_answers;
std::vector<double> lists_filled;

void BM_FirstAnswerIn5000FriendWorld(benchmark::State& state) {
  // One qqsim process serves all iterations, and start_once resets it each time.
  qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--world", write_big_world().string()});
  for (auto _ : state) {
    const std::optional<StartFigures> figures = start_once(sim);
    if (!figures) {
      state.SkipWithError("the sign-in or the first answer failed");
      return;
    }
    first_answers.push_back(figures->first_answer_ms);
    lists_filled.push_back(figures->lists_filled_ms);
    // With UseManualTime, the reported time is the first-answer delay alone. Sign-in, list filling
    // and teardown are left out.
    state.SetIterationTime(figures->first_answer_ms / 1000.0);
  }
  state.counters["first_answer_ms"] = median(first_answers);
  state.counters["lists_filled_ms"] = median(lists_filled);
}
BENCHMARK(BM_FirstAnswerIn5000FriendWorld)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void print_summary() {
  // Nothing is printed when no start succeeded, so the medians are never shown as 0.
  if (first_answers.empty()) return;
  std::printf(
      "summary: %d friends and %d groups, median of %zu starts: first answer %.1f ms after the "
      "sign-in (goal 50 ms); all %d list rows filled after %.0f ms\n",
      kFriends, kGroups, first_answers.size(), median(first_answers), kFriends + kGroups,
      median(lists_filled));
}

}  // namespace

int main(int argc, char** argv) {
  return novrel::bench::run_benchmarks(argc, argv, [] {
    print_summary();
    // With the error_code overload, a failed removal is ignored instead of throwing after the
    // results are out.
    std::error_code ignored;
    fs::remove_all(scratch_folder(), ignored);
  });
}
