// A qqsim for one test program, with its control API as JSON.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is handed the parent's environment through this POSIX global.
extern char** environ;

namespace novrel::testing {

// Stand-in until the shared fixture lands: runs QQSIM_PATH on an ephemeral port.
class QqsimProcess {
 public:
  // Starts QQSIM_PATH with --port 0 and optionally --world, with its stdout sent into a pipe. It
  // reads the first line the child prints and takes the port from after the last colon. It throws
  // if spawning fails or that line has no colon.
  explicit QqsimProcess(const std::string& world_file = "") {
    int out[2];
    // O_CLOEXEC keeps the pipe ends out of the child except the write end that dup2 installs as
    // its stdout.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {QQSIM_PATH, "--port", "0"};
    if (!world_file.empty()) {
      args.push_back("--world");
      args.push_back(world_file);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's write end already closed, this loop ends at end of file instead of
    // blocking when no child writes; otherwise it stops at the first newline.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const auto colon = line.rfind(':');
    if (pid_ < 0 || colon == std::string::npos) throw std::runtime_error("qqsim did not start");
    port_ = std::stoi(line.substr(colon + 1));
  }
  // Sends SIGTERM and waits, so the child is reaped before the owner goes away.
  ~QqsimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int ignored;
      ::waitpid(pid_, &ignored, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class SimHandle {
 public:
  // sim_ is declared before client_, so the process has started and its port is known when the
  // client is built.
  explicit SimHandle(const std::string& world_file = "")
      : sim_(world_file), client_("127.0.0.1", sim_.port()) {}

  std::string host_port() const { return "127.0.0.1:" + std::to_string(sim_.port()); }

  // Each of these calls throws when there is no reply or the status is not 200.
  nlohmann::json get(const std::string& path) {
    auto reply = client_.Get(path);
    if (!reply || reply->status != 200) throw std::runtime_error("qqsim GET " + path);
    return nlohmann::json::parse(reply->body);
  }
  std::string get_text(const std::string& path) {
    auto reply = client_.Get(path);
    if (!reply || reply->status != 200) throw std::runtime_error("qqsim GET " + path);
    return reply->body;
  }
  void post(const std::string& path, const nlohmann::json& body) {
    auto reply = client_.Post(path, body.dump(), "application/json");
    if (!reply || reply->status != 200) throw std::runtime_error("qqsim POST " + path);
  }
  void reset() { post("/sim/reset", nlohmann::json::object()); }

  // The requests to `path` that qqsim received, oldest first.
  nlohmann::json requests_to(const std::string& path) {
    nlohmann::json all = get("/sim/requests");
    // Accepts either a bare array or an object holding it under requests; entries without a path
    // never match.
    if (all.is_object() && all.contains("requests")) all = all["requests"];
    nlohmann::json picked = nlohmann::json::array();
    for (const auto& request : all) {
      if (request.value("path", "") == path) picked.push_back(request);
    }
    return picked;
  }

 private:
  QqsimProcess sim_;
  httplib::Client client_;
};

}  // namespace novrel::testing
