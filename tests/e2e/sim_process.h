// qqsim as a child process on an ephemeral loopback port, with its control API.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

// posix_spawn is handed this process's own environment, so qqsim starts with the same variables as
// the test.
extern char** environ;

namespace novrel::testing {

class SimProcess {
 public:
  using Json = nlohmann::json;
  using Clock = std::chrono::steady_clock;

  explicit SimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), {QQSIM_PATH, "--port", "0"});
    int out[2];
    // With O_CLOEXEC both pipe ends close on exec, so the only copy the child keeps is the
    // duplicated stdout.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The argv pointers point into `args`, which lives until posix_spawn has returned.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start qqsim");
    const std::string marker = "qqsim listening on 127.0.0.1:";
    const std::string first = read_line(std::chrono::seconds(30));
    if (first.rfind(marker, 0) != 0) throw std::runtime_error("qqsim said: " + first);
    port_ = std::stoi(first.substr(marker.size()));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // With a 60 s read timeout, a control request that qqsim holds open for a long time still gets
    // its answer.
    client_->set_read_timeout(60, 0);
  }
  // SIGTERM is sent, then waitpid blocks until the child has exited and reaps it.
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int port() const { return port_; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

  // Throws on a transport error or any status other than 200. The body is then parsed as JSON,
  // which throws if the body is not JSON.
  Json get(const std::string& path) {
    auto result = client_->Get(path);
    if (!result || result->status != 200) throw std::runtime_error("GET " + path + " failed");
    return Json::parse(result->body);
  }
  Json post(const std::string& path, const std::string& body,
            const std::string& type = "application/json") {
    auto result = client_->Post(path, body, type);
    if (!result || result->status != 200) {
      throw std::runtime_error("POST " + path + " failed: " + (result ? result->body : ""));
    }
    return Json::parse(result->body);
  }
  void inject(const Json& events) { post("/sim/events", events.dump()); }
  // The next poll is answered with exactly these bytes.
  void poll_raw(const std::string& reply) { post("/sim/poll-raw", reply, "text/plain"); }
  Json sent() { return get("/sim/sent"); }
  Json state() { return get("/sim/state"); }
  Json requests() { return get("/sim/requests"); }

  // Polls `done` until it holds; false at the deadline.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a state
    }
    return true;
  }

 private:
  // Reads one byte at a time, so nothing after the newline is taken out of the pipe. One deadline
  // covers the whole line. The newline is dropped, and whatever was read so far is returned on
  // timeout, end of file or a read error.
  std::string read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{stdout_, POLLIN, 0};
      // A poll result of 0 (timeout) or -1 (error) ends the line just as running out of time does.
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return line;
      char c;
      if (::read(stdout_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace novrel::testing
