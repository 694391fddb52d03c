// Round trips per second of WebEngine::access against an in-process loopback server.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/web/web_engine.h"

namespace {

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

}  // namespace

BENCHMARK_MAIN();
