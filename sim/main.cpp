// qqsim: simulated QQ web servers on one loopback port.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "onebot_face.h"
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
      "  --chatter-interval-ms N  pause between chatter lines (default 4000)\n"
      "OneBot v11 face (off unless a port or a reverse address is given):\n"
      "  --onebot-port N        forward WebSocket server on 127.0.0.1:N, path / (0: ephemeral)\n"
      "  --onebot-token T       access token: forward clients must carry it, reverse sends it\n"
      "  --onebot-reverse URL   connect to a listening robot at ws://HOST:PORT[/PATH]\n"
      "  --onebot-reconnect-ms N  pause before the reverse connection is made again (default 1000)\n"
      "  --onebot-heartbeat-ms N  heartbeat interval, 0 for none (default 5000)\n"
      "  --onebot-message-format array|string  message form of events (default array)\n"
      "  --onebot-id-format number|string      ids as numbers or digit strings (default number)\n"
      "  --onebot-escape-unicode  non-ASCII as \\u escapes in frames\n"
      "  --onebot-no-hold       drop events while no client is connected (default: hold them)");
}

// Accepts a decimal value from 0 to 1000000000 with nothing after it. "-1" or "12ms" fails, and
// next_int then exits with status 2.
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
  qqsim::OneBotOptions onebot;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the following argument as the option's value. A missing or bad value ends the
    // program with status 2.
    auto next_int = [&](int& out) {
      if (i + 1 >= argc || !parse_int(argv[++i], out)) {
        std::cerr << "qqsim: " << arg << " needs a number\n";
        std::exit(2);
      }
    };
    // Returns true for the `on` word and false for the `off` word. Any other word, or no value,
    // ends the program with status 2.
    auto next_choice = [&](const char* off, const char* on) {
      std::string value = i + 1 < argc ? argv[++i] : "";
      if (value != off && value != on) {
        std::cerr << "qqsim: " << arg << " needs " << off << " or " << on << "\n";
        std::exit(2);
      }
      return value == on;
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
    } else if (arg == "--onebot-port") {
      next_int(onebot.port);
    } else if (arg == "--onebot-token" && i + 1 < argc) {
      onebot.token = argv[++i];
    } else if (arg == "--onebot-reverse" && i + 1 < argc) {
      onebot.reverse_url = argv[++i];
    } else if (arg == "--onebot-reconnect-ms") {
      next_int(onebot.reconnect_ms);
    } else if (arg == "--onebot-heartbeat-ms") {
      next_int(onebot.heartbeat_ms);
    } else if (arg == "--onebot-message-format") {
      onebot.format.string_message = next_choice("array", "string");
    } else if (arg == "--onebot-id-format") {
      onebot.format.string_ids = next_choice("number", "string");
    } else if (arg == "--onebot-escape-unicode") {
      onebot.format.escape_unicode = true;
    } else if (arg == "--onebot-no-hold") {
      onebot.hold_events = false;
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
    // An empty file name selects the demo world. Any exception from loading is reported and the
    // program exits with 2.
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
  // The mask is set before any thread exists, so every thread started later inherits it and only
  // sigwait receives SIGINT and SIGTERM. SIGPIPE is ignored so that writing to a closed socket
  // returns an error instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Copied before the world is moved into the Simulator, for the banner printed below.
  std::string account_qq = world.account.qq, password = world.password;
  qqsim::Simulator sim(std::move(world), options);
  std::unique_ptr<qqsim::OneBotFace> onebot_face;
  // parse_int never yields a negative number, so a negative port here can only be the option's
  // starting value. The face is built only when a port or a reverse address was given.
  if (onebot.port >= 0 || !onebot.reverse_url.empty()) {
    try {
      onebot_face = std::make_unique<qqsim::OneBotFace>(sim, onebot);
    } catch (const std::exception& e) {
      std::cerr << "qqsim: cannot start the OneBot face: " << e.what() << "\n";
      return 1;
    }
  }
  httplib::Server server;
  sim.install(server);
  if (onebot_face) onebot_face->install(server);
  int bound = -1;
  if (port == 0)
    bound = server.bind_to_any_port("127.0.0.1");
  else if (server.bind_to_port("127.0.0.1", port))
    bound = port;
  // bind_to_any_port reports failure as a negative number, so 0 or below means there is no
  // listening socket.
  if (bound <= 0) {
    std::cerr << "qqsim: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::printf("qqsim listening on 127.0.0.1:%d\n", bound);
  if (onebot_face && onebot_face->port() > 0)
    std::printf("qqsim onebot on 127.0.0.1:%d\n", onebot_face->port());
  if (!onebot.reverse_url.empty())
    std::printf("qqsim onebot reverse to %s\n", onebot.reverse_url.c_str());
  if (world_file.empty())
    std::printf("demo account %s password %s\n", account_qq.c_str(), password.c_str());
  // Flushed so that a process reading the output sees the bound ports before it sends requests.
  std::fflush(stdout);

  // The face starts after its port is printed. Its listening socket already exists from the
  // constructor, so early clients wait in the backlog.
  if (onebot_face) onebot_face->start();
  // Waits for SIGINT or SIGTERM, then stops the simulator and the server, which makes
  // listen_after_bind below return.
  std::thread signal_thread([&] {
    int received = 0;
    sigwait(&signals, &received);
    sim.stop();
    server.stop();
  });
  server.listen_after_bind();
  sim.stop();
  if (onebot_face) onebot_face->stop();
  // If the server stopped some other way, the signal thread is still in sigwait. SIGTERM is
  // blocked and so stays pending for sigwait, which wakes the thread and lets join return.
  pthread_kill(signal_thread.native_handle(), SIGTERM);
  signal_thread.join();
  return 0;
}
