// The whole robot against qqsim on loopback, over WebQQ and over OneBot.
//
// WebQQ: a Chinese friend message (\u escapes in the poll reply) answered from a 1,000,000-pair
// reply database, from the request that puts it into the held poll until the answer's send has
// been answered. Beside each message, in the same run, a bare client does the same two round
// trips on a second qqsim (read the held poll's reply, post the robot's own send body), so the
// difference of the medians is what the robot adds. Every other time the bare client sends from
// a thread woken for it, as a send worker takes an item, which shows what the hand-off alone
// costs. Then a burst of 1,000 messages from 50 senders, answered per second, against the
// round-trip limit: the bare client's sends per second back to back. Goals: the robot adds at
// most 0.15 ms per message beyond its round trips; the burst reaches 50% of the limit; CPU per
// answered message under 0.15 ms in the burst; idle CPU near zero.
//
// OneBot: the friend message goes out as an event frame, the answer comes back as a
// send_private_msg frame. Beside each message the same frames make a bare round trip through a
// second qqsim, answered by a plain WebSocket peer, so the difference is what the robot adds.
// Goals: under 0.2 ms per message; a burst answered at 5,000 messages/s or more.
//
// The program ends with "summary:" lines, one per goal.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmark_main.h"
#include "core/onebot/onebot_network.h"
#include "core/onebot/onebot_pictures.h"
#include "core/robot/word_database.h"
#include "core/runtime/robot_app.h"
#include "core/session/sign_in.h"
#include "core/text/charset.h"
#include "core/text/search.h"
#include "core/web/web_engine.h"
#include "plain_http_client.h"
#include "sim/onebot_client.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/core_fakes.h"
#include "word_texts.h"

namespace {

using Clock = std::chrono::steady_clock;
using novrel::utf8_to_gbk;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// CPU time of the whole process (RUSAGE_SELF) or of the calling thread alone (RUSAGE_THREAD).
double cpu_seconds(int whose = RUSAGE_SELF) {
  rusage usage{};
  ::getrusage(whose, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[index];
}

// The real web engine, counting the friend messages that reached qqsim, and noting when the
// last poll reply came back and when the last friend message send began and ended, so that a
// message's time can be split into its parts and ends where the robot sees its send answered
// (not where the benchmark's thread wakes up to it). Runs on the robot's poll thread and send
// workers; read from the benchmark's thread.
class CountingWeb final : public novrel::WebClient {
 public:
  novrel::WebResult access(const novrel::WebRequest& request) override {
    const bool is_send = request.url.find("/channel/send_buddy_msg2") != std::string::npos;
    if (is_send) last_send_start_.store(Clock::now());
    novrel::WebResult reply = engine_.access(request);
    if (request.url.find("/channel/poll2") != std::string::npos) {
      last_poll_reply_.store(Clock::now());
    }
    if (is_send) {
      last_send_end_.store(Clock::now());
      // Only the answer awaited wakes the benchmark's thread: a wake-up per answer would be
      // the benchmark's cost, counted as the robot's.
      std::lock_guard lock(mutex_);
      if (answers_.fetch_add(1) + 1 >= awaited_) changed_.notify_all();
    }
    return reply;
  }
  Clock::time_point last_poll_reply() const { return last_poll_reply_.load(); }
  Clock::time_point last_send_start() const { return last_send_start_.load(); }
  Clock::time_point last_send_end() const { return last_send_end_.load(); }
  std::string read_file(const std::string& url, int timeout_seconds) override {
    return engine_.read_file(url, timeout_seconds);
  }
  long answers() const { return answers_.load(); }
  bool wait_answers(long count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    awaited_ = count;
    const bool reached = changed_.wait_for(lock, limit, [&] { return answers_.load() >= count; });
    awaited_ = kNothingAwaited;
    return reached;
  }

 private:
  novrel::WebEngine engine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<long> answers_ = 0;
  static constexpr long kNothingAwaited = std::numeric_limits<long>::max();
  long awaited_ = kNothingAwaited;  // under mutex_
  std::atomic<Clock::time_point> last_poll_reply_{};
  std::atomic<Clock::time_point> last_send_start_{};
  std::atomic<Clock::time_point> last_send_end_{};
};

struct BurstFigures {
  double answered_per_s = 0;
  double cpu_ms_per_msg = 0;
};

// Times one burst of `messages` per iteration: `inject` sends it, `wait_answered(n)` waits
// until n more answers than before have gone out; `after`, untimed, follows each burst.
// Reports answers per second and CPU per message: the process's, less what the benchmark's
// own thread spent injecting and waiting.
BurstFigures time_bursts(benchmark::State& state, int messages, const std::function<void()>& inject,
                         const std::function<bool(int)>& wait_answered,
                         const std::function<void()>& after = {}) {
  double seconds = 0;
  double cpu = 0;
  double bench_cpu = 0;
  for (auto _ : state) {
    const double cpu_before = cpu_seconds();
    const double own_cpu_before = cpu_seconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    inject();
    if (!wait_answered(messages)) {
      state.SkipWithError("the burst was not answered within 300 s");
      break;
    }
    const double elapsed = ms_between(start, Clock::now()) / 1000.0;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    const double own_cpu = cpu_seconds(RUSAGE_THREAD) - own_cpu_before;
    cpu += cpu_seconds() - cpu_before - own_cpu;
    bench_cpu += own_cpu;
    if (after) after();
  }
  const double answered = static_cast<double>(messages) * static_cast<double>(state.iterations());
  BurstFigures figures;
  figures.answered_per_s = seconds > 0 ? answered / seconds : 0;
  figures.cpu_ms_per_msg = answered > 0 ? cpu * 1000 / answered : 0;
  state.counters["answered_per_s"] = figures.answered_per_s;
  state.counters["cpu_ms_per_msg"] = figures.cpu_ms_per_msg;
  state.counters["bench_thread_cpu_ms_per_msg"] = answered > 0 ? bench_cpu * 1000 / answered : 0;
  return figures;
}

// The WebQQ friend message of the measurements: Chinese, so that it reaches the robot as \u
// escapes in the poll reply, as the real servers sent it; the keyword it holds; the answer.
constexpr const char* kQuestion = "请问明天的天气预报怎么说";
constexpr const char* kQuestionKeyword = "天气预报";
constexpr const char* kEscapedKeyword = "\\u5929\\u6C14\\u9884\\u62A5";  // as qqsim writes it
constexpr const char* kAnswer = "明天晴转多云，气温二十度左右";
constexpr std::size_t kDatabasePairs = 1'000'000;

// 1,000,000 pairs: generated ones, less the few whose keyword the question happens to hold,
// and the question's own, so that every question gets the one answer.
std::vector<novrel::WordPair> reply_database() {
  const std::string question = utf8_to_gbk(kQuestion);
  std::vector<novrel::WordPair> pairs = novrel::bench::make_pairs(kDatabasePairs - 1);
  std::erase_if(pairs, [&](const novrel::WordPair& pair) {
    return novrel::contains(question, pair.keyword);
  });
  pairs.push_back({utf8_to_gbk(kQuestionKeyword), utf8_to_gbk(kAnswer)});
  return pairs;
}

void replace_every(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Waits until qqsim holds exactly one poll (the robot's or the bare client's).
bool poll_is_held(qqsim_test::QqsimProcess& sim) {
  return sim.wait_until([&] { return sim.state()["waiting_polls"] == 1; },
                        std::chrono::seconds(30));
}

// qqsim and the robot signed in to it, auto-reply on, with the reply database above.
class SignedInRobot {
 public:
  SignedInRobot()
      : sim_(QQSIM_PATH, {"--poll-hold-ms", "30000"}),
        workdir_(std::filesystem::temp_directory_path() /
                 ("novrel-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(workdir_ / "config");
    std::filesystem::create_directories(workdir_ / "plugin");
    std::ofstream(workdir_ / "config" / "reply.ini", std::ios::binary)
        << novrel::format_word_pairs(reply_database());
    servers_.point_all_at(sim_.host_port());
    novrel::testing::ScriptedOperator prompt;
    novrel::SignIn sign_in(services_, prompt, novrel::WorkingFolder(workdir_));
    if (!sign_in.sign_in(qqsim_test::DemoAccount::kQq, qqsim_test::DemoAccount::kPassword, "", 1)) {
      throw std::runtime_error("the sign-in to qqsim failed");
    }
    app_ = std::make_unique<novrel::RobotApp>(novrel::WorkingFolder(workdir_), services_);
    app_->set_auto_reply_override(true);
    app_->start_robot();
    app_->wait_send_idle(Clock::now() + std::chrono::seconds(60));  // the list rows
  }
  ~SignedInRobot() {
    app_->wait_send_idle(Clock::now() + std::chrono::seconds(60));
    app_->sign_out_and_stop();
    std::error_code ignored;
    std::filesystem::remove_all(workdir_, ignored);
  }

  // Waits until the robot has nothing left to do from the last message and its poll is held.
  bool quiet() {
    app_->wait_send_idle(Clock::now() + std::chrono::seconds(60));
    return poll_is_held(sim_);
  }

  qqsim_test::QqsimProcess& sim() { return sim_; }
  CountingWeb& web() { return web_; }
  novrel::RobotApp& app() { return *app_; }

 private:
  qqsim_test::QqsimProcess sim_;
  std::filesystem::path workdir_;
  CountingWeb web_;
  novrel::ServerSettings servers_ = novrel::ServerSettings::defaults();
  novrel::SessionState session_;
  novrel::Services services_{web_, servers_, session_};
  std::unique_ptr<novrel::RobotApp> app_;
};

SignedInRobot& robot() {
  static SignedInRobot instance;
  return instance;
}

constexpr const char* kFriendQq = "10086001";

const nlohmann::json kWebQqQuestion = {
    {"type", "message"}, {"from_qq", kFriendQq}, {"text", kQuestion}};

// Counts the protocol requests qqsim logged, by path, after those already counted.
class RequestCounts {
 public:
  explicit RequestCounts(qqsim_test::QqsimProcess& sim) : sim_(sim) {}
  // Counts what came since the last call.
  void refresh() {
    for (const nlohmann::json& request : sim_.get("/sim/requests?since=" + std::to_string(seen_))) {
      ++seen_;
      ++by_path_[request["path"].get<std::string>()];
    }
  }
  void forget() {
    refresh();
    by_path_.clear();
  }
  long count(const std::string& path) const {
    const auto found = by_path_.find(path);
    return found == by_path_.end() ? 0 : found->second;
  }
  long total() const {
    long sum = 0;
    for (const auto& [path, count] : by_path_) sum += count;
    return sum;
  }

 private:
  qqsim_test::QqsimProcess& sim_;
  std::size_t seen_ = 0;
  std::map<std::string, long> by_path_;
};

// A second qqsim with a channel session of the robot's client id, and two plain kept-alive
// sockets in the robot's place: one holds /channel/poll2, the other posts the answer with the
// body the robot's engine sent for the same message. They do nothing else, so they are the
// floor under the robot's two round trips per message.
class BareWebQqClient {
 public:
  BareWebQqClient(const std::string& clientid, const std::string& robot_psessionid,
                  std::string robot_send_body)
      : sim_(QQSIM_PATH, {"--poll-hold-ms", "30000"}) {
    const nlohmann::json session =
        sim_.post("/sim/session", {{"clientid", clientid}, {"status", "online"}});
    const std::string psessionid = session["psessionid"].get<std::string>();
    poll_bytes_ = novrel::bench::engine_get_bytes(
        sim_.host_port(), "/channel/poll2?key=0&clientid=" + clientid +
                              "&psessionid=" + psessionid + "&t=1700000000000");
    replace_every(robot_send_body, robot_psessionid, psessionid);
    send_bytes_ = novrel::bench::engine_form_post_bytes(
        sim_.host_port(), "/channel/send_buddy_msg2", robot_send_body);
    poll_ = std::make_unique<novrel::bench::PlainHttpClient>(sim_.port());
    send_ = std::make_unique<novrel::bench::PlainHttpClient>(sim_.port());
  }

  // Writes the poll and waits until qqsim holds it.
  bool hold_poll() {
    poll_->write(poll_bytes_);
    return poll_is_held(sim_);
  }
  std::string read_poll() { return poll_->read_reply(); }
  std::string send_answer() { return send_->round_trip(send_bytes_); }

  qqsim_test::QqsimProcess& sim() { return sim_; }

 private:
  qqsim_test::QqsimProcess sim_;
  std::string poll_bytes_;
  std::string send_bytes_;
  std::unique_ptr<novrel::bench::PlainHttpClient> poll_;
  std::unique_ptr<novrel::bench::PlainHttpClient> send_;
};

// One long-lived thread that runs a call when handed one, the way a send worker takes an item
// from the queue. The bare client's send made through it shows what handing work to a thread
// that sleeps between messages costs on this machine, apart from anything the robot does.
class HandOffThread {
 public:
  HandOffThread() : thread_([this] { serve(); }) {}
  ~HandOffThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  HandOffThread(const HandOffThread&) = delete;
  HandOffThread& operator=(const HandOffThread&) = delete;

  // Runs `call` on the thread; returns, once it has, the time it ended there.
  Clock::time_point run(std::function<void()> call) {
    std::unique_lock lock(mutex_);
    call_ = std::move(call);
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !pending_; });
    return ended_;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || pending_; });
      if (stopping_) return;
      lock.unlock();
      call_();
      const Clock::time_point ended = Clock::now();
      lock.lock();
      ended_ = ended;
      pending_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> call_;  // written by run() while nothing is pending
  bool pending_ = false;
  bool stopping_ = false;
  Clock::time_point ended_;
  std::thread thread_;
};

// The body of the last friend message the robot sent to its qqsim.
std::string last_robot_send_body(SignedInRobot& r) {
  std::string body;
  for (const nlohmann::json& request : r.sim().requests()) {
    if (request["path"] == "/channel/send_buddy_msg2") body = request["body"].get<std::string>();
  }
  return body;
}

// The bare client, made once the robot has answered the question once (its send body is
// what the bare client posts).
BareWebQqClient& bare_webqq() {
  static BareWebQqClient instance = [] {
    SignedInRobot& r = robot();
    const long before = r.web().answers();
    r.sim().inject(kWebQqQuestion);
    if (!r.web().wait_answers(before + 1, std::chrono::seconds(30)) || !r.quiet()) {
      throw std::runtime_error("the robot did not answer the first question");
    }
    const nlohmann::json sent = r.sim().sent();
    if (sent.empty() || sent.back()["text"] != kAnswer) {
      throw std::runtime_error("the robot's answer was not the database's: " + sent.dump());
    }
    const nlohmann::json state = r.sim().state();
    return BareWebQqClient(state["clientid"].get<std::string>(),
                           state["psessionid"].get<std::string>(), last_robot_send_body(r));
  }();
  return instance;
}

// What the summary reports, gathered by the benchmarks.
struct WebQqFigures {
  std::vector<double> robot_ms, bare_ms;
  std::vector<double> bare_hand_off_ms;  // the bare client sending from a woken thread
  // The parts of a message: until the poll reply is read, until the send begins, the send.
  std::vector<double> robot_poll_ms, robot_inside_ms, robot_send_ms;
  std::vector<double> bare_poll_ms, bare_send_ms;
  std::vector<double> burst_rate, limit_rate, burst_cpu_ms;
  long burst_answers = 0, burst_sends = 0, burst_lookups = 0, burst_polls = 0, burst_requests = 0;
};
WebQqFigures webqq;

// One friend message at a time, from the request that puts it into the held poll until the
// answer's send has been answered: through the robot, then the same through the bare client.
// A robot sample ends when the robot's send call returned, as the bare client's ends when its
// own read returned.
void BM_FriendMessageToAnswer(benchmark::State& state) {
  SignedInRobot& r = robot();
  BareWebQqClient& bare = bare_webqq();
  HandOffThread hand_off;
  long iteration = 0;
  for (auto _ : state) {
    if (!r.quiet()) {
      state.SkipWithError("the robot's poll was not held again");
      break;
    }
    const long before = r.web().answers();
    auto start = Clock::now();
    r.sim().inject(kWebQqQuestion);
    if (!r.web().wait_answers(before + 1, std::chrono::seconds(30))) {
      state.SkipWithError("no answer within 30 s");
      break;
    }
    const auto robot_end = r.web().last_send_end();
    const double robot_ms = ms_between(start, robot_end);
    const auto polled = r.web().last_poll_reply();
    const auto sending = r.web().last_send_start();
    webqq.robot_poll_ms.push_back(ms_between(start, polled));
    webqq.robot_inside_ms.push_back(ms_between(polled, sending));
    webqq.robot_send_ms.push_back(ms_between(sending, robot_end));
    if (!r.quiet() || !bare.hold_poll()) {
      state.SkipWithError("a poll was not held");
      break;
    }

    // One bare message per robot message, so that the robot rests as long between its own
    // either way; every other one is sent from the hand-off thread.
    const bool handed_off = iteration++ % 2 == 1;
    start = Clock::now();
    bare.sim().inject(kWebQqQuestion);
    const std::string events = bare.read_poll();
    const auto bare_polled = Clock::now();
    std::string answered;
    Clock::time_point bare_end;
    if (handed_off) {
      bare_end = hand_off.run([&] { answered = bare.send_answer(); });
    } else {
      answered = bare.send_answer();
      bare_end = Clock::now();
    }
    if (events.find(kEscapedKeyword) == std::string::npos ||
        answered.find("\"retcode\":0") == std::string::npos) {
      state.SkipWithError(("the bare client's round trips went wrong: " + events).c_str());
      break;
    }

    webqq.robot_ms.push_back(robot_ms);
    if (handed_off) {
      webqq.bare_hand_off_ms.push_back(ms_between(start, bare_end));
    } else {
      webqq.bare_ms.push_back(ms_between(start, bare_end));
      webqq.bare_poll_ms.push_back(ms_between(start, bare_polled));
      webqq.bare_send_ms.push_back(ms_between(bare_polled, bare_end));
    }
    state.SetIterationTime(robot_ms / 1000.0);
  }
  const double median = percentile(webqq.robot_ms, 0.5);
  const double bare_median = percentile(webqq.bare_ms, 0.5);
  state.counters["median_ms"] = median;
  state.counters["p99_ms"] = percentile(webqq.robot_ms, 0.99);
  state.counters["bare_median_ms"] = bare_median;
  state.counters["bare_p99_ms"] = percentile(webqq.bare_ms, 0.99);
  state.counters["robot_adds_ms"] = median - bare_median;
}
BENCHMARK(BM_FriendMessageToAnswer)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The round-trip limit: the bare client posting the answer back to back, `sends` times.
double bare_sends_per_second(BareWebQqClient& bare, int sends) {
  const auto start = Clock::now();
  for (int i = 0; i < sends; ++i) {
    if (bare.send_answer().find("\"retcode\":0") == std::string::npos) return 0;
  }
  return sends / (ms_between(start, Clock::now()) / 1000.0);
}

// 1,000 questions from 50 senders in one poll reply: all answered. After each burst, in the
// same run, the round-trip limit it is held against (2,000 sends of the bare client), and the
// requests the robot made for the burst.
void BM_BurstOf1000From50Senders(benchmark::State& state) {
  SignedInRobot& r = robot();
  BareWebQqClient& bare = bare_webqq();
  constexpr int kMessages = 1000;
  constexpr int kSenders = 50;
  constexpr int kLimitSends = 2000;
  nlohmann::json events = nlohmann::json::array();
  for (int i = 0; i < kMessages; ++i) {
    const int sender = i % kSenders;
    // The demo world's ten friends, then senders qqsim makes up.
    const std::string qq =
        sender < 10 ? std::to_string(10086001 + sender) : std::to_string(30000 + sender);
    events.push_back({{"type", "message"},
                      {"from_qq", qq},
                      {"text", std::string(kQuestion) + " " + std::to_string(i)}});
  }
  RequestCounts requests(r.sim());
  r.quiet();
  requests.forget();
  const BurstFigures figures = time_bursts(
      state, kMessages, [&] { r.sim().inject(events); },
      [&, before = r.web().answers()](int count) mutable {
        const bool answered = r.web().wait_answers(before + count, std::chrono::seconds(300));
        before = r.web().answers();
        return answered;
      },
      [&] {
        r.quiet();
        webqq.limit_rate.push_back(bare_sends_per_second(bare, kLimitSends));
      });
  requests.refresh();
  webqq.burst_rate.push_back(figures.answered_per_s);
  webqq.burst_cpu_ms.push_back(figures.cpu_ms_per_msg);
  webqq.burst_answers += kMessages * static_cast<long>(state.iterations());
  webqq.burst_sends += requests.count("/channel/send_buddy_msg2");
  webqq.burst_lookups += requests.count("/api/get_friend_uin2");
  webqq.burst_polls += requests.count("/channel/poll2");
  webqq.burst_requests += requests.total();
  state.counters["limit_sends_per_s"] = percentile(webqq.limit_rate, 0.5);
}
BENCHMARK(BM_BurstOf1000From50Senders)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

// The robot with nothing to do: its poll held by qqsim, the send workers waiting.
void BM_IdleCpu(benchmark::State& state) {
  SignedInRobot& r = robot();
  r.app().wait_send_idle(Clock::now() + std::chrono::seconds(60));
  double cpu = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // being idle is what is measured
    const double elapsed = ms_between(start, Clock::now()) / 1000.0;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    cpu += cpu_seconds() - cpu_before;
  }
  state.counters["cpu_ms_per_s"] = seconds > 0 ? cpu * 1000 / seconds : 0;
}
BENCHMARK(BM_IdleCpu)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

// OneBot ---------------------------------------------------------------------------------------

constexpr int kOneBotFriends = 50;

// A world whose account has 50 friends (QQ numbers 20001 to 20050), so that every sender of the
// burst may be answered: qqsim's OneBot face refuses a private send to a stranger.
std::filesystem::path write_fifty_friends_world(const std::filesystem::path& folder) {
  nlohmann::json friends = nlohmann::json::array();
  for (int i = 0; i < kOneBotFriends; ++i) {
    friends.push_back({{"qq", std::to_string(20001 + i)}, {"nick", "friend " + std::to_string(i)}});
  }
  const nlohmann::json world = {
      {"account", {{"qq", "10001"}, {"password", "bench"}, {"nick", "bench robot"}}},
      {"friends", friends},
      {"groups", nlohmann::json::array()}};
  const std::filesystem::path file = folder / "world.json";
  std::ofstream(file, std::ios::binary) << world.dump();
  return file;
}

std::filesystem::path onebot_folder(const char* role) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("novrel-bench-onebot-" + std::string(role) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::string> onebot_sim_arguments(const std::filesystem::path& world) {
  return {"--world", world.string(), "--onebot-port", "0"};
}

// Reads what qqsim recorded as sent after the records already counted.
class SentRecords {
 public:
  explicit SentRecords(qqsim_test::QqsimProcess& sim) : sim_(sim) {}

  std::size_t count() const { return seen_; }
  // Asks qqsim once; returns the records counted so far.
  std::size_t refresh() {
    seen_ += sim_.get("/sim/sent?since=" + std::to_string(seen_)).size();
    return seen_;
  }
  // Asks again and again, without pausing, until `count` records are there: what the latency
  // samples end on. False at the deadline.
  bool spin_until(std::size_t count, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (refresh() < count) {
      if (Clock::now() > deadline) return false;
    }
    return true;
  }
  // Asks every millisecond: for a burst, whose length dwarfs the pause.
  bool wait_until(std::size_t count, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (refresh() < count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  qqsim_test::QqsimProcess& sim_;
  std::size_t seen_ = 0;
};

// qqsim's OneBot face and the robot signed in to it over a forward link, auto-reply on,
// answering "ping" with "pong".
class OneBotRobot {
 public:
  OneBotRobot()
      : workdir_(onebot_folder("robot")),
        sim_(QQSIM_PATH, onebot_sim_arguments(write_fifty_friends_world(workdir_))),
        sent_(sim_) {
    std::filesystem::create_directories(workdir_ / "config");
    std::filesystem::create_directories(workdir_ / "plugin");
    std::ofstream(workdir_ / "config" / "reply.ini", std::ios::binary) << "ping\r\npong";
    novrel::onebot::NetworkOptions options;
    options.connection = *novrel::onebot::forward_options(
        "ws://127.0.0.1:" + std::to_string(sim_.onebot_port()) + "/", "");
    options.pictures_folder = workdir_ / novrel::onebot::kPictureFolder;
    auto network = std::make_unique<novrel::onebot::OneBotNetwork>(std::move(options));
    const novrel::onebot::SignInResult signed_in = network->sign_in();
    if (signed_in.outcome != novrel::onebot::SignInOutcome::SignedIn) {
      throw std::runtime_error("the OneBot sign-in to qqsim failed: " + signed_in.reason);
    }
    app_ = std::make_unique<novrel::RobotApp>(novrel::WorkingFolder(workdir_), services_,
                                              std::move(network));
    app_->set_auto_reply_override(true);
    app_->start_robot();
  }
  ~OneBotRobot() {
    app_->wait_send_idle(Clock::now() + std::chrono::seconds(60));
    app_->sign_out_and_stop();
    app_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(workdir_, ignored);
  }

  qqsim_test::QqsimProcess& sim() { return sim_; }
  SentRecords& sent() { return sent_; }

 private:
  std::filesystem::path workdir_;
  qqsim_test::QqsimProcess sim_;
  SentRecords sent_;
  novrel::WebEngine web_;  // unused on OneBot, but part of the program-wide records
  novrel::ServerSettings servers_ = novrel::ServerSettings::defaults();
  novrel::SessionState session_;
  novrel::Services services_{web_, servers_, session_};
  std::unique_ptr<novrel::RobotApp> app_;
};

// A second qqsim with the same world and a plain WebSocket peer in the robot's place: it reads
// the event frame and writes the answer frame the robot writes, and does nothing else.
class BareOneBotPeer {
 public:
  BareOneBotPeer()
      : folder_(onebot_folder("bare")),
        sim_(QQSIM_PATH, onebot_sim_arguments(write_fifty_friends_world(folder_))),
        sent_(sim_) {
    if (peer_.connect(sim_.onebot_port()) != 101) {
      throw std::runtime_error("the bare peer could not connect to qqsim's OneBot face");
    }
  }
  ~BareOneBotPeer() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Reads frames up to the next message event and answers its sender with "pong".
  void answer_next_message() {
    for (;;) {
      const nlohmann::json frame = peer_.read();
      if (frame.value("post_type", "") != "message") continue;
      const nlohmann::json answer = {
          {"action", "send_private_msg"},
          {"params",
           {{"user_id", frame["user_id"]},
            {"message", {{{"type", "text"}, {"data", {{"text", "pong"}}}}}}}},
          {"echo", "bare-" + std::to_string(++echo_)}};
      peer_.send(answer.dump());
      return;
    }
  }
  // Reads qqsim's answer to the last send (outside the timed part).
  void read_answer() { peer_.answer_to("bare-" + std::to_string(echo_)); }

  qqsim_test::QqsimProcess& sim() { return sim_; }
  SentRecords& sent() { return sent_; }

 private:
  std::filesystem::path folder_;
  qqsim_test::QqsimProcess sim_;
  SentRecords sent_;
  onebot_test::OneBotPeer peer_;
  long echo_ = 0;
};

OneBotRobot& onebot_robot() {
  static OneBotRobot instance;
  return instance;
}

BareOneBotPeer& bare_onebot_peer() {
  static BareOneBotPeer instance;
  return instance;
}

struct OneBotFigures {
  std::vector<double> robot_ms, bare_ms;
  BurstFigures burst;
};
OneBotFigures onebot;

const nlohmann::json kOneBotPing = {{"type", "message"}, {"from_qq", "20001"}, {"text", "ping"}};

// One friend message at a time over OneBot, from its injection until qqsim has recorded the
// answer; after each, the same through the bare peer. robot_adds_ms is the difference of the
// two medians.
void BM_OneBotFriendMessageToAnswer(benchmark::State& state) {
  OneBotRobot& robot = onebot_robot();
  BareOneBotPeer& bare = bare_onebot_peer();
  robot.sent().refresh();
  bare.sent().refresh();
  std::vector<double> samples;
  std::vector<double> bare_samples;
  for (auto _ : state) {
    auto start = Clock::now();
    robot.sim().inject(kOneBotPing);
    if (!robot.sent().spin_until(robot.sent().count() + 1, std::chrono::seconds(30))) {
      state.SkipWithError("no answer within 30 s");
      break;
    }
    const double ms = ms_between(start, Clock::now());

    start = Clock::now();
    bare.sim().inject(kOneBotPing);
    bare.answer_next_message();
    if (!bare.sent().spin_until(bare.sent().count() + 1, std::chrono::seconds(30))) {
      state.SkipWithError("the bare round trip got lost");
      break;
    }
    bare_samples.push_back(ms_between(start, Clock::now()));
    bare.read_answer();

    samples.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  const double median = percentile(samples, 0.5);
  const double bare_median = percentile(bare_samples, 0.5);
  state.counters["median_ms"] = median;
  state.counters["p99_ms"] = percentile(samples, 0.99);
  state.counters["bare_median_ms"] = bare_median;
  state.counters["robot_adds_ms"] = median - bare_median;
  onebot.robot_ms = std::move(samples);
  onebot.bare_ms = std::move(bare_samples);
}
BENCHMARK(BM_OneBotFriendMessageToAnswer)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 1,000 messages from 50 friends injected at once: all answered.
void BM_OneBotBurstOf1000From50Senders(benchmark::State& state) {
  OneBotRobot& robot = onebot_robot();
  constexpr int kMessages = 1000;
  nlohmann::json events = nlohmann::json::array();
  for (int i = 0; i < kMessages; ++i) {
    events.push_back({{"type", "message"},
                      {"from_qq", std::to_string(20001 + i % kOneBotFriends)},
                      {"text", "ping " + std::to_string(i)}});
  }
  robot.sent().refresh();
  onebot.burst = time_bursts(
      state, kMessages, [&] { robot.sim().inject(events); },
      [&, before = robot.sent().count()](int count) mutable {
        const bool answered = robot.sent().wait_until(before + count, std::chrono::seconds(300));
        before = robot.sent().count();
        return answered;
      });
}
BENCHMARK(BM_OneBotBurstOf1000From50Senders)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void print_summary() {
  if (!webqq.robot_ms.empty()) {
    const double robot = percentile(webqq.robot_ms, 0.5);
    const double bare = percentile(webqq.bare_ms, 0.5);
    std::printf(
        "summary: WebQQ Chinese friend message to answer, 1,000,000-pair database, %zu messages "
        "interleaved: robot median %.3f ms (p99 %.3f), bare client median %.3f ms (p99 %.3f); "
        "the robot adds %.3f ms (goal <= 0.15 ms)\n",
        webqq.robot_ms.size(), robot, percentile(webqq.robot_ms, 0.99), bare,
        percentile(webqq.bare_ms, 0.99), robot - bare);
    std::printf(
        "summary: WebQQ message parts, medians: poll reply read %.3f ms (bare %.3f), the robot "
        "from poll reply to send %.3f ms, send round trip %.3f ms (bare %.3f)\n",
        percentile(webqq.robot_poll_ms, 0.5), percentile(webqq.bare_poll_ms, 0.5),
        percentile(webqq.robot_inside_ms, 0.5), percentile(webqq.robot_send_ms, 0.5),
        percentile(webqq.bare_send_ms, 0.5));
    const double handed = percentile(webqq.bare_hand_off_ms, 0.5);
    std::printf(
        "summary: WebQQ bare client sending from a thread woken for it, as the robot's send "
        "workers do: median %.3f ms, so the hand-off costs %.3f ms here; the robot adds %.3f ms "
        "beyond that\n",
        handed, handed - bare, robot - handed);
  }
  if (!webqq.burst_rate.empty() && webqq.burst_answers > 0) {
    const double rate = webqq.burst_rate.back();
    const double limit = percentile(webqq.limit_rate, 0.5);
    const auto per_answer = [](long count) {
      return static_cast<double>(count) / static_cast<double>(webqq.burst_answers);
    };
    std::printf(
        "summary: WebQQ burst of 1000 from 50 senders: %.0f answered/s against a round-trip "
        "limit of %.0f sends/s of one plain client (%.0f%%, goal >= 50%%); per answered "
        "message %.3f requests (%.3f sends, %.3f number lookups, %.3f polls)\n",
        rate, limit, limit > 0 ? 100 * rate / limit : 0, per_answer(webqq.burst_requests),
        per_answer(webqq.burst_sends), per_answer(webqq.burst_lookups),
        per_answer(webqq.burst_polls));
    std::printf("summary: WebQQ CPU per answered message in the burst: %.3f ms (goal < 0.15 ms)\n",
                webqq.burst_cpu_ms.back());
  }
  if (!onebot.robot_ms.empty()) {
    const double robot = percentile(onebot.robot_ms, 0.5);
    const double bare = percentile(onebot.bare_ms, 0.5);
    std::printf(
        "summary: OneBot friend message to answer, %zu messages interleaved: robot median %.3f ms, "
        "bare peer median %.3f ms; the robot adds %.3f ms (goal < 0.2 ms)\n",
        onebot.robot_ms.size(), robot, bare, robot - bare);
  }
  if (onebot.burst.answered_per_s > 0) {
    std::printf(
        "summary: OneBot burst of 1000 from 50 friends: %.0f answered/s (goal >= 5000), CPU "
        "%.3f ms per answered message\n",
        onebot.burst.answered_per_s, onebot.burst.cpu_ms_per_msg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return novrel::bench::run_benchmarks(argc, argv, print_summary);
}
