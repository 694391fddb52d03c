// qqsim under load: request rate of 16 keep-alive clients, and how fast a queued event reaches a
// waiting poll. Goals: at least 5,000 requests/s; an event reaches the poll within 1 ms.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/testing/qqsim_fixture.h"

namespace {

// One qqsim child for the whole run.
qqsim_test::QqsimProcess& simulator() {
  // A function-local static, so the qqsim child starts on the first call only; both benchmarks and
  // all 16 threads share it, and C++ makes its first construction thread-safe.
  static qqsim_test::QqsimProcess instance(QQSIM_PATH, {"--poll-hold-ms", "30000"});
  return instance;
}

// Throws on a transport failure or a non-200 status; callers read vfwebqq or psessionid from the
// parsed body.
nlohmann::json open_session(httplib::Client& client) {
  auto res = client.Post("/sim/session", R"({"clientid":"7654321"})", "application/json");
  if (!res || res->status != 200) throw std::runtime_error("no session");
  return nlohmann::json::parse(res->body);
}

// 16 clients, each with its own keep-alive connection, asking the login and service servers.
void BM_RequestsFrom16Clients(benchmark::State& state) {
  static std::string vfwebqq;
  static std::once_flag once;
  // Only the first of the 16 threads opens the session; the others block in call_once until
  // vfwebqq is set, so every thread's lookup path carries it.
  std::call_once(once, [] {
    httplib::Client setup("127.0.0.1", simulator().port());
    vfwebqq = open_session(setup)["vfwebqq"];
  });
  httplib::Client client("127.0.0.1", simulator().port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string check = "/check?uin=2735534596&appid=1003903&r=0.1234567890123456";
  const std::string lookup =
      "/api/get_friend_uin2?tuin=666761292&verifysession=&type=1&code=&vfwebqq=" + vfwebqq + "&t=1";
  std::size_t n = 0;
  for (auto _ : state) {
    // Alternates the two servers: n = 0 asks lookup, n = 1 asks check, n = 2 lookup again.
    auto res = client.Get(n++ % 2 ? check : lookup);
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
// Each of the 16 threads runs the function with its own client and connection; real time makes the
// rate wall-clock requests per second.
BENCHMARK(BM_RequestsFrom16Clients)->Threads(16)->UseRealTime()->MinTime(2.0);

// Time from POST /sim/events leaving the test to the waiting poll's reply arriving.
void BM_EventToWaitingPoll(benchmark::State& state) {
  httplib::Client control("127.0.0.1", simulator().port());
  control.set_keep_alive(true);
  control.set_tcp_nodelay(true);
  nlohmann::json session = open_session(control);
  const std::string poll_path = "/channel/poll2?key=0&clientid=7654321&psessionid=" +
                                session["psessionid"].get<std::string>() + "&t=1";
  const std::string event = R"({"type":"message","from_qq":"10086003","text":"ping"})";

  std::mutex mutex;
  std::condition_variable changed;
  int round = 0, answered = 0;
  bool done = false;
  std::chrono::steady_clock::time_point arrived;
  std::thread poller([&] {
    httplib::Client client("127.0.0.1", simulator().port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(std::chrono::seconds(60));
    // The poller waits until the main thread raises round to my_round, so it sends exactly one
    // poll per iteration.
    for (int my_round = 1;; ++my_round) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done || round >= my_round; });
        if (done) return;
      }
      auto res = client.Get(poll_path);
      // Taken before locking, so time spent waiting for the mutex is not counted in the latency.
      auto now = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex);
      arrived = now;
      answered = my_round;
      changed.notify_all();
      // answered is published before returning on failure, so the main thread's wait still ends.
      if (!res) return;
    }
  });
  // Spins until qqsim reports the poll held, so the event's timing starts only once the poll is
  // parked rather than still in flight.
  auto wait_for_held_poll = [&] {
    for (;;) {
      auto res = control.Get("/sim/state");
      if (res && nlohmann::json::parse(res->body)["waiting_polls"] == 1) return;
      std::this_thread::yield();
    }
  };
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      ++round;
    }
    changed.notify_all();
    wait_for_held_poll();
    auto start = std::chrono::steady_clock::now();
    control.Post("/sim/events", event, "application/json");
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return answered == round; });
    // The sample runs from just before the event POST to the poller's timestamp.
    state.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
  }
  {
    std::lock_guard lock(mutex);
    // done lets the poller leave its wait; it must be joined before the locals it captures by
    // reference go away.
    done = true;
  }
  changed.notify_all();
  poller.join();
}
BENCHMARK(BM_EventToWaitingPoll)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
