// A child program with its standard input and one output stream (standard error, or standard
// output) on pipes, for tests that run the built program; the other output goes to /dev/null
// (standard error is left alone when standard output is read). Waits always have a deadline;
// a child still running at the end is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace novrel::testing {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Reads { kStandardError, kStandardOutput };
  // Standard input on a pipe, or on a terminal (a pseudo-terminal without echo) for a program
  // that asks only when someone can type.
  enum class Input { kPipe, kTerminal };

  explicit ChildProcess(const std::vector<std::string>& args, Reads reads = Reads::kStandardError,
                        Input input = Input::kPipe) {
    int in[2];
    int out[2];
    if (input == Input::kTerminal ? !open_terminal(in) : ::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (reads == Reads::kStandardError) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    output_fd_ = out[0];
  }
  ~ChildProcess() {
    close_stdin();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int ignored;
      ::waitpid(pid_, &ignored, 0);
    }
    if (output_fd_ >= 0) ::close(output_fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // False unless all of `text` was written.
  bool write_stdin(const std::string& text) {
    return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void send_signal(int number) { ::kill(pid_, number); }

  // Reads the output until `needle` shows up; false at the deadline or the end.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find(needle) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }
  // Reads the output until `needle` shows up `times` times; false at the deadline or the end.
  bool wait_for_output(const std::string& needle, int times, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (occurrences(needle) < times) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }
  // How often `needle` is in the output read so far.
  int occurrences(const std::string& needle) const {
    int count = 0;
    for (auto at = output_.find(needle); at != std::string::npos;
         at = output_.find(needle, at + needle.size())) {
      ++count;
    }
    return count;
  }

  // The exit status once the child ended (-signal when killed), or nothing at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (read_some(deadline)) {
    }
    while (!status_) {
      int raw = 0;
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
      } else if (Clock::now() >= deadline) {
        return std::nullopt;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling a state
      }
    }
    return status_;
  }

  // The next line of the output not read as a line yet (without its LF); empty at the
  // deadline or the end.
  std::string read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find('\n', line_start_) == std::string::npos) {
      if (!read_some(deadline)) return {};
    }
    const auto end = output_.find('\n', line_start_);
    std::string line = output_.substr(line_start_, end - line_start_);
    line_start_ = end + 1;
    return line;
  }

  const std::string& output() const { return output_; }

 private:
  // in[0]: the terminal's child side, in[1]: the side the test writes to.
  static bool open_terminal(int in[2]) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    const char* name = ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master)
                                                                          : nullptr;
    const int child_side = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (child_side < 0) {
      ::close(master);
      return false;
    }
    termios mode{};
    ::tcgetattr(child_side, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(child_side, TCSANOW, &mode);
    in[0] = child_side;
    in[1] = master;
    return true;
  }

  // One read of the output; false at its end or at the deadline.
  bool read_some(Clock::time_point deadline) {
    if (output_fd_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{output_fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const auto got = ::read(output_fd_, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(output_fd_);
      output_fd_ = -1;
      return false;
    }
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int output_fd_ = -1;
  std::string output_;
  std::size_t line_start_ = 0;
  std::optional<int> status_;
};

}  // namespace novrel::testing
