// qqsim under load: request rate of 16 keep-alive clients, and how fast a queued event reaches a
// waiting poll. Goals: at least 5,000 requests/s; an event reaches the poll within 1 ms.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// One qqsim child for the whole run.
class Simulator {
 public:
  Simulator() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl(QQSIM_PATH, QQSIM_PATH, "--port", "0", "--poll-hold-ms", "30000",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    auto colon = line.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    std::thread([fd = fds[0]] {
      char buffer[256];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    }).detach();
    if (port_ <= 0) throw std::runtime_error("qqsim did not start");
  }
  ~Simulator() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

Simulator& simulator() {
  static Simulator instance;
  return instance;
}

nlohmann::json open_session(httplib::Client& client) {
  auto res = client.Post("/sim/session", R"({"clientid":"7654321"})", "application/json");
  if (!res || res->status != 200) throw std::runtime_error("no session");
  return nlohmann::json::parse(res->body);
}

// 16 clients, each with its own keep-alive connection, asking the login and service servers.
void BM_RequestsFrom16Clients(benchmark::State& state) {
  static std::string vfwebqq;
  static std::once_flag once;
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
    auto res = client.Get(n++ % 2 ? check : lookup);
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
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
    for (int my_round = 1;; ++my_round) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done || round >= my_round; });
        if (done) return;
      }
      auto res = client.Get(poll_path);
      auto now = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex);
      arrived = now;
      answered = my_round;
      changed.notify_all();
      if (!res) return;
    }
  });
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
    state.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  poller.join();
}
BENCHMARK(BM_EventToWaitingPoll)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
