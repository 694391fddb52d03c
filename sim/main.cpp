// qqsim: simulated QQ web servers on one loopback port.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "simulator.h"
#include "world.h"

namespace {

void usage() {
  std::puts(
      "usage: qqsim [--port N] [--world FILE] [--chatter] [--poll-hold-ms N]\n"
      "             [--chatter-interval-ms N]\n"
      "  --port N               listen on 127.0.0.1:N (0 or none: an ephemeral port)\n"
      "  --world FILE           the world as JSON (default: the built-in demo world)\n"
      "  --chatter              friends and members talk every few seconds while signed in\n"
      "  --poll-hold-ms N       how long a poll is held without events (default 30000)\n"
      "  --chatter-interval-ms N  pause between chatter lines (default 4000)");
}

bool parse_int(const char* text, int& out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!end || *end || value < 0 || value > 1000000000) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string world_file;
  qqsim::SimOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next_int = [&](int& out) {
      if (i + 1 >= argc || !parse_int(argv[++i], out)) {
        std::cerr << "qqsim: " << arg << " needs a number\n";
        std::exit(2);
      }
    };
    if (arg == "--port") {
      next_int(port);
    } else if (arg == "--world" && i + 1 < argc) {
      world_file = argv[++i];
    } else if (arg == "--chatter") {
      options.chatter = true;
    } else if (arg == "--poll-hold-ms") {
      next_int(options.poll_hold_ms);
    } else if (arg == "--chatter-interval-ms") {
      next_int(options.chatter_interval_ms);
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "qqsim: unknown argument " << arg << "\n";
      usage();
      return 2;
    }
  }

  qqsim::World world;
  try {
    world = world_file.empty() ? qqsim::demo_world() : qqsim::load_world_file(world_file);
  } catch (const std::exception& e) {
    std::cerr << "qqsim: bad world: " << e.what() << "\n";
    return 2;
  }

  // Signals are taken by one thread with sigwait; every other thread keeps them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string account_qq = world.account.qq, password = world.password;
  qqsim::Simulator sim(std::move(world), options);
  httplib::Server server;
  sim.install(server);
  int bound = -1;
  if (port == 0)
    bound = server.bind_to_any_port("127.0.0.1");
  else if (server.bind_to_port("127.0.0.1", port))
    bound = port;
  if (bound <= 0) {
    std::cerr << "qqsim: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::printf("qqsim listening on 127.0.0.1:%d\n", bound);
  if (world_file.empty())
    std::printf("demo account %s password %s\n", account_qq.c_str(), password.c_str());
  std::fflush(stdout);

  std::thread signal_thread([&] {
    int received = 0;
    sigwait(&signals, &received);
    sim.stop();
    server.stop();
  });
  server.listen_after_bind();
  sim.stop();
  pthread_kill(signal_thread.native_handle(), SIGTERM);
  signal_thread.join();
  return 0;
}
