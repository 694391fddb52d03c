// The request engine's cost per request.
//
// BM_WebAccessRoundTrip: round trips per second of WebEngine::access against an in-process
// loopback server, from one and from sixteen threads.
//
// BM_EngineAgainstPlainSocket: the same GET (a number lookup of the service API) sent to qqsim on
// loopback through the engine and through a plain blocking HTTP/1.1 client over one keep-alive
// POSIX socket, round after round in the same run. The plain client does nothing but write the
// request and read the reply, so it is the floor; the ratios are the figure. Goals: the engine's
// CPU per request at most 2x the plain client's, its latency at most 1.3x.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "benchmark_main.h"
#include "core/web/web_engine.h"
#include "plain_http_client.h"
#include "sim/testing/qqsim_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class LoopbackServer {
 public:
  LoopbackServer() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_tcp_nodelay(true);  // else small replies wait on delayed ACKs
    server_.Get("/ping", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("pong", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ping"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Loopback {
  LoopbackServer server;
  novrel::WebEngine engine;
};

Loopback& loopback() {
  static Loopback shared;
  return shared;
}

void BM_WebAccessRoundTrip(benchmark::State& state) {
  Loopback& setup = loopback();
  novrel::WebRequest request;
  request.url = setup.server.url();
  for (auto _ : state) {
    std::string body = setup.engine.access(request).body;
    if (body != "pong") {
      state.SkipWithError("unexpected reply");
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WebAccessRoundTrip)->Threads(1)->Threads(16)->UseRealTime();

// --- The engine against a plain socket client, both talking to qqsim -------------------------

// CPU time of the whole process (the engine's network thread included).
double process_cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// qqsim with a channel session open, and the lookup both clients send.
class LookupTarget {
 public:
  LookupTarget() : sim_(QQSIM_PATH) {
    const nlohmann::json session =
        sim_.post("/sim/session", {{"clientid", "12345678"}, {"status", "online"}});
    const std::string friend_uin = "803280493";  // a friend of the demo world
    path_ = "/api/get_friend_uin2?tuin=" + friend_uin +
            "&verifysession=&type=1&code=&vfwebqq=" + session["vfwebqq"].get<std::string>() +
            "&t=1";
    url_ = "http://" + sim_.host_port() + path_;
    // What the engine sends, so that both clients put the same bytes on the wire.
    request_bytes_ = novrel::bench::engine_get_bytes(sim_.host_port(), path_);
  }
  int port() const { return sim_.port(); }
  const std::string& url() const { return url_; }
  const std::string& request_bytes() const { return request_bytes_; }

 private:
  qqsim_test::QqsimProcess sim_;
  std::string path_;
  std::string url_;
  std::string request_bytes_;
};

struct RoundFigures {
  double cpu_us = 0;      // process CPU per request
  double latency_us = 0;  // median wall time of one request
};

// `requests` calls of `one`, which returns the reply body.
template <class Call>
RoundFigures measure_round(int requests, const std::string& expected_body, Call&& one) {
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(requests));
  const double cpu_before = process_cpu_us();
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    const std::string body = one();
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (body != expected_body) throw std::runtime_error("unexpected reply: " + body);
  }
  return {(process_cpu_us() - cpu_before) / requests, median(std::move(latencies))};
}

struct Comparison {
  std::vector<double> engine_cpu, plain_cpu, engine_latency, plain_latency;
};
Comparison compared;

void BM_EngineAgainstPlainSocket(benchmark::State& state) {
  constexpr int kRequestsPerRound = 2000;
  LookupTarget target;
  novrel::WebEngine engine;
  novrel::bench::PlainHttpClient plain(target.port());
  novrel::WebRequest request;
  request.url = target.url();
  const std::string expected = plain.round_trip(target.request_bytes());
  if (expected.find("\"account\":10086001") == std::string::npos) {
    state.SkipWithError(("qqsim did not answer the lookup: " + expected).c_str());
    return;
  }
  engine.access(request);  // the engine's connection, made before the clock runs
  for (auto _ : state) {
    try {
      const RoundFigures through_engine =
          measure_round(kRequestsPerRound, expected, [&] { return engine.access(request).body; });
      const RoundFigures through_plain = measure_round(
          kRequestsPerRound, expected, [&] { return plain.round_trip(target.request_bytes()); });
      compared.engine_cpu.push_back(through_engine.cpu_us);
      compared.plain_cpu.push_back(through_plain.cpu_us);
      compared.engine_latency.push_back(through_engine.latency_us);
      compared.plain_latency.push_back(through_plain.latency_us);
      state.SetIterationTime((through_engine.latency_us + through_plain.latency_us) * 1e-6 *
                             kRequestsPerRound);
    } catch (const std::exception& failure) {
      state.SkipWithError(failure.what());
      return;
    }
  }
  state.counters["engine_cpu_us"] = median(compared.engine_cpu);
  state.counters["plain_cpu_us"] = median(compared.plain_cpu);
  state.counters["engine_latency_us"] = median(compared.engine_latency);
  state.counters["plain_latency_us"] = median(compared.plain_latency);
}
BENCHMARK(BM_EngineAgainstPlainSocket)->Iterations(7)->UseManualTime()->Unit(benchmark::kSecond);

void print_summary() {
  if (compared.engine_cpu.empty()) return;
  const double engine_cpu = median(compared.engine_cpu);
  const double plain_cpu = median(compared.plain_cpu);
  const double engine_latency = median(compared.engine_latency);
  const double plain_latency = median(compared.plain_latency);
  std::printf(
      "summary: one lookup GET to qqsim, median of %zu rounds: CPU %.1f us through the engine, "
      "%.1f us through a plain socket client (%.2fx, goal 2x); latency %.1f us against %.1f us "
      "(%.2fx, goal 1.3x)\n",
      compared.engine_cpu.size(), engine_cpu, plain_cpu, engine_cpu / plain_cpu, engine_latency,
      plain_latency, engine_latency / plain_latency);
}

}  // namespace

int main(int argc, char** argv) {
  return novrel::bench::run_benchmarks(argc, argv, print_summary);
}
