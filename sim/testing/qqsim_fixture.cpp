/*
 * Starts a qqsim child with its stdout on a pipe, learns the ports it reports in its first output
 * lines, and then drives it over HTTP on loopback. launch() serves both the constructor, which
 * passes port 0, and kill_and_restart(), which passes the port seen before, so a restarted child
 * keeps the address tests already hold. One keep-alive client serves get() and post() and is
 * dropped whenever the child goes away, while raw_get() and raw_post() open a fresh connection on
 * each call. stop() reaps the child once, so later calls and the destructor then do nothing.
 */
#include "sim/testing/qqsim_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace qqsim_test {
namespace {

// Prefixes of the lines the child prints; the decimal text right after each one is the port.
constexpr const char* kListening = "qqsim listening on 127.0.0.1:";
constexpr const char* kOneBot = "qqsim onebot on 127.0.0.1:";

// Zero in either field means that line has not been seen yet.
struct Ports {
  int http = 0;
  int onebot = 0;
};

// Reads the child's stdout until the listening line (and, when `want_onebot`, the OneBot line)
// or the deadline.
Ports read_ports(int fd, bool want_onebot, std::chrono::steady_clock::time_point deadline) {
  Ports ports;
  std::string line;
  auto port_after = [&](const char* prefix) {
    auto at = line.find(prefix);
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + std::string(prefix).size());
  };
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // Waits only for the time that is left, and at least 1 ms, so a remainder below a millisecond
    // still waits instead of returning at once.
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count())));
    // A signal interrupted the wait; try again with the time that is left.
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or a poll error ends the search with whatever ports were seen so far.
    if (ready <= 0) break;
    char c;
    // Reads one byte at a time, so no bytes after the wanted lines are taken from the pipe here;
    // they stay for the drain thread.
    ssize_t n = ::read(fd, &c, 1);
    // End of file (the child exited or failed to exec) or a read error.
    if (n <= 0) break;
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (int port = port_after(kListening)) ports.http = port;
    if (int port = port_after(kOneBot)) ports.onebot = port;
    line.clear();
    // Stops as soon as the HTTP port is known and the OneBot port is either known or not wanted.
    if (ports.http > 0 && (!want_onebot || ports.onebot > 0)) break;
  }
  return ports;
}

}  // namespace

QqsimProcess::QqsimProcess(const std::string& qqsim_path, std::vector<std::string> extra_args)
    : qqsim_path_(qqsim_path), extra_args_(std::move(extra_args)) {
  // Port 0 leaves the choice of port to qqsim; the real port comes back on its stdout.
  launch(0);
}

void QqsimProcess::launch(int port) {
  const std::string& qqsim_path = qqsim_path_;
  const std::vector<std::string>& extra_args = extra_args_;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {qqsim_path, "--port", std::to_string(port)};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // argv points into `args`, which stays alive through execv in the child.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // In the child, stdout becomes the pipe's write end; if execv fails the child exits with 127,
  // the pipe closes, and read_ports finds no port.
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The OneBot line is awaited only when that exact argument is present.
  const bool want_onebot =
      std::find(extra_args.begin(), extra_args.end(), "--onebot-port") != extra_args.end();
  const Ports ports = read_ports(pipe_fds[0], want_onebot,
                                 std::chrono::steady_clock::now() + std::chrono::seconds(10));
  port_ = ports.http;
  onebot_port_ = ports.onebot;
  // The rest of the child's output is not needed; a closed pipe must not stop it, so keep
  // draining it in the background.
  int fd = pipe_fds[0];
  // The detached thread owns the read end from here on and closes it at end of file, so the child
  // can keep writing without filling the pipe.
  std::thread([fd] {
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }).detach();
  // When a port is missing, the child is killed and reaped before the throw, so no process is left
  // running.
  if (port_ <= 0 || (want_onebot && onebot_port_ <= 0)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("qqsim did not report its port: " + qqsim_path);
  }
}

QqsimProcess::~QqsimProcess() {
  stop();
}

int QqsimProcess::stop() {
  // Drops the keep-alive connection before the server goes away.
  client_.reset();
  if (pid_ <= 0) return -1;
  pid_t child = pid_;
  // Cleared first, so a second call, such as the destructor's after a test's own stop(), returns
  // -1 at once.
  pid_ = -1;
  int status = 0;
  ::kill(child, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 5 ms for up to 5 s, then falls back to SIGKILL and a blocking wait.
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return status;
}

void QqsimProcess::kill_and_restart() {
  client_.reset();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Reuses the last reported port and the stored arguments.
  launch(port_);
}

httplib::Client& QqsimProcess::client() {
  if (!client_) {
    // Built on first use and bound to the port of that moment; stop() and kill_and_restart() reset
    // it so the next call connects afresh.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(std::chrono::seconds(60));
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
  }
  return *client_;
}

nlohmann::json QqsimProcess::get(const std::string& path) {
  auto res = client().Get(path);
  if (!res) throw std::runtime_error("GET " + path + " failed: " + httplib::to_string(res.error()));
  if (res->status != 200)
    throw std::runtime_error("GET " + path + " -> " + std::to_string(res->status) + " " +
                             res->body);
  // parse throws when a 200 response has a body that is not JSON.
  return nlohmann::json::parse(res->body);
}

nlohmann::json QqsimProcess::post(const std::string& path, const nlohmann::json& body) {
  auto res = client().Post(path, body.dump(), "application/json");
  if (!res)
    throw std::runtime_error("POST " + path + " failed: " + httplib::to_string(res.error()));
  if (res->status != 200)
    throw std::runtime_error("POST " + path + " -> " + std::to_string(res->status) + " " +
                             res->body);
  return nlohmann::json::parse(res->body);
}

httplib::Result QqsimProcess::raw_get(const std::string& path_and_query) {
  // A fresh client for each call, with no keep-alive, so these requests never share the cached
  // connection.
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(std::chrono::seconds(60));
  c.set_tcp_nodelay(true);
  return c.Get(path_and_query);
}

httplib::Result QqsimProcess::raw_post(const std::string& path_and_query, const std::string& body,
                                       const std::string& content_type) {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(std::chrono::seconds(60));
  c.set_tcp_nodelay(true);
  return c.Post(path_and_query, body, content_type);
}

nlohmann::json QqsimProcess::violations() {
  return get("/sim/requests?violations=1");
}

bool QqsimProcess::wait_until(const std::function<bool()>& condition,
                              std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    // The condition runs before the deadline check, so it is evaluated at least once even with a
    // zero deadline.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qqsim_test
