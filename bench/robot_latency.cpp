// The whole robot against qqsim on loopback: how long a friend message takes from entering a
// poll reply to its answer reaching qqsim, how many messages a burst of 1,000 from 50 senders
// gets answered per second, and the robot's CPU time per message and while idle.
// Goals: the robot adds under 1 ms to the two loopback round trips a message needs (the number
// lookup and the send); idle CPU near zero.
//
// The same two measurements over OneBot follow, against qqsim's OneBot face: the friend message
// goes out as an event frame, the answer comes back as a send_private_msg frame. Beside each
// message the same frames make a bare round trip through a second qqsim, answered by a plain
// WebSocket peer, so the difference is what the robot adds. Goals: under 0.2 ms per message; a
// burst answered at 5,000 messages/s or more.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/common/operator_prompt.h"
#include "core/common/random.h"
#include "core/onebot/onebot_network.h"
#include "core/onebot/onebot_pictures.h"
#include "core/outgoing/sender.h"
#include "core/runtime/robot_app.h"
#include "core/session/sign_in.h"
#include "core/text/charset.h"
#include "core/web/web_engine.h"
#include "sim/onebot_client.h"
#include "sim/testing/qqsim_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using novrel::utf8_to_gbk;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[index];
}

// The real web engine, counting the friend messages that reached qqsim.
class CountingWeb final : public novrel::WebClient {
 public:
  novrel::WebResult access(const novrel::WebRequest& request) override {
    novrel::WebResult reply = engine_.access(request);
    if (request.url.find("/channel/send_buddy_msg2") != std::string::npos) {
      std::lock_guard lock(mutex_);
      ++answers_;
      changed_.notify_all();
    }
    return reply;
  }
  std::string read_file(const std::string& url, int timeout_seconds) override {
    return engine_.read_file(url, timeout_seconds);
  }
  long answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  bool wait_answers(long count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return answers_ >= count; });
  }

 private:
  novrel::WebEngine engine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long answers_ = 0;
};

class SilentOperator final : public novrel::OperatorPrompt {
 public:
  void show_message(const std::string&) override {}
  bool confirm(const std::string&) override { return true; }
  bool ask_verify_code(const std::string&, const std::function<std::string()>&,
                       std::string&) override {
    return false;
  }
  void set_busy(bool) override {}
};

// qqsim and the robot signed in to it, auto-reply on, answering "ping" with "pong".
class SignedInRobot {
 public:
  SignedInRobot()
      : sim_(QQSIM_PATH, {"--poll-hold-ms", "30000"}),
        workdir_(std::filesystem::temp_directory_path() /
                 ("novrel-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(workdir_ / "config");
    std::filesystem::create_directories(workdir_ / "plugin");
    std::ofstream(workdir_ / "config" / "reply.ini", std::ios::binary) << "ping\r\npong";
    servers_.point_all_at(sim_.host_port());
    SilentOperator prompt;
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

  qqsim_test::QqsimProcess& sim() { return sim_; }
  CountingWeb& web() { return web_; }
  novrel::RobotApp& app() { return *app_; }
  novrel::Services& services() { return services_; }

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
constexpr const char* kFriendUin = "803280493";

// One friend message at a time: inject, then wait for its answer to reach qqsim.
// Times one burst of `messages` per iteration: `inject` sends it, `wait_answered(n)` waits
// until n more answers than before have gone out. Reports answers per second and CPU per
// message.
void time_bursts(benchmark::State& state, int messages, const std::function<void()>& inject,
                 const std::function<bool(int)>& wait_answered) {
  double seconds = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    inject();
    if (!wait_answered(messages)) {
      state.SkipWithError("the burst was not answered within 300 s");
      break;
    }
    const double elapsed = ms_between(start, Clock::now()) / 1000.0;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    cpu += cpu_seconds() - cpu_before;
  }
  const double answered = static_cast<double>(messages) * static_cast<double>(state.iterations());
  state.counters["answered_per_s"] = seconds > 0 ? answered / seconds : 0;
  state.counters["cpu_ms_per_msg"] = answered > 0 ? cpu * 1000 / answered : 0;
}

void BM_FriendMessageToAnswer(benchmark::State& state) {
  SignedInRobot& r = robot();
  std::vector<double> samples;
  const double cpu_before = cpu_seconds();
  for (auto _ : state) {
    const long before = r.web().answers();
    const auto start = Clock::now();
    r.sim().inject({{"type", "message"}, {"from_qq", kFriendQq}, {"text", "ping"}});
    if (!r.web().wait_answers(before + 1, std::chrono::seconds(30))) {
      state.SkipWithError("no answer within 30 s");
      break;
    }
    const double ms = ms_between(start, Clock::now());
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  const double cpu = cpu_seconds() - cpu_before;
  state.counters["median_ms"] = percentile(samples, 0.5);
  state.counters["p99_ms"] = percentile(samples, 0.99);
  state.counters["cpu_ms_per_msg"] = samples.empty() ? 0 : cpu * 1000 / samples.size();
}
BENCHMARK(BM_FriendMessageToAnswer)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What a message costs on the wire without the robot: the number lookup and the send, one
// after the other, and the control request that puts the message into the poll reply.
void BM_LoopbackRoundTripsAlone(benchmark::State& state) {
  SignedInRobot& r = robot();
  novrel::PictureTable pictures;
  novrel::MessageIdSequence ids;
  novrel::Sender sender(r.services(), r.app().settings_hub(), pictures, ids);
  std::vector<double> lookup_and_send;
  std::vector<double> control;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string number = r.app().lookups().lookup_number(kFriendUin, 1);
    sender.send_message(kFriendUin, "pong", 1, "", "");
    const auto sent = Clock::now();
    r.sim().inject(nlohmann::json::array());
    const auto end = Clock::now();
    if (number != kFriendQq) {
      state.SkipWithError("the lookup failed");
      break;
    }
    lookup_and_send.push_back(ms_between(start, sent));
    control.push_back(ms_between(sent, end));
    state.SetIterationTime(ms_between(start, sent) / 1000.0);
  }
  state.counters["lookup_send_median_ms"] = percentile(lookup_and_send, 0.5);
  state.counters["lookup_send_p99_ms"] = percentile(lookup_and_send, 0.99);
  state.counters["inject_median_ms"] = percentile(control, 0.5);
}
BENCHMARK(BM_LoopbackRoundTripsAlone)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 1,000 messages from 50 senders in one poll reply: all answered.
void BM_BurstOf1000From50Senders(benchmark::State& state) {
  SignedInRobot& r = robot();
  constexpr int kMessages = 1000;
  constexpr int kSenders = 50;
  nlohmann::json events = nlohmann::json::array();
  for (int i = 0; i < kMessages; ++i) {
    const int sender = i % kSenders;
    // The demo world's ten friends, then senders qqsim makes up.
    const std::string qq =
        sender < 10 ? std::to_string(10086001 + sender) : std::to_string(30000 + sender);
    events.push_back({{"type", "message"}, {"from_qq", qq}, {"text", "ping " + std::to_string(i)}});
  }
  time_bursts(
      state, kMessages, [&] { r.sim().inject(events); },
      [&, before = r.web().answers()](int count) mutable {
        const bool answered = r.web().wait_answers(before + count, std::chrono::seconds(300));
        before = r.web().answers();
        return answered;
      });
}
BENCHMARK(BM_BurstOf1000From50Senders)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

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
  time_bursts(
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

}  // namespace

BENCHMARK_MAIN();
