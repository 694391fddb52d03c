// The built program, headless with --auto-reply, against qqsim: it answers and prints one
// line per message box entry on standard output, and ends cleanly on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/web/codec.h"
#include "support/qqsim_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// novrel-qq with standard input and output on pipes; standard error is left alone.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Program() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool started() const { return pid_ > 0; }
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line of standard output (without its LF); empty at the deadline or the end.
  std::string read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (buffer_.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{stdout_, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return {};
      char chunk[4096];
      const auto got = ::read(stdout_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    const auto end = buffer_.find('\n');
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }
  // The exit code after SIGTERM; -1 when it did not end in time.
  int terminate(std::chrono::milliseconds limit) {
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) return -1;
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 5);  // polling the child's state
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool ended_ = false;
  std::string buffer_;
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (int i = 0; i < 2; ++i) {
    const auto tab = line.find('\t', start);
    if (tab == std::string::npos) break;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

TEST(HeadlessRobot, AnswersAndPrintsOneEscapedLinePerEntry) {
  qqsim_test::QqsimProcess sim(QQSIM_PATH, {"--poll-hold-ms", "20000"});
  const auto workdir = std::filesystem::temp_directory_path() /
                       ("novrel-headless-e2e-" + std::to_string(::getpid()));
  std::filesystem::remove_all(workdir);
  std::filesystem::create_directories(workdir / "config");
  std::ofstream(workdir / "config" / "reply.ini", std::ios::binary)
      << novrel::utf8_to_gbk("你好\r\n你好呀");

  Program robot({NOVREL_QQ_PATH, "--headless", "--auto-reply", "--server", sim.host_port(), "--qq",
                 qqsim_test::DemoAccount::kQq, "--password-stdin", "--workdir", workdir.string()});
  ASSERT_TRUE(robot.started());
  robot.write_line(qqsim_test::DemoAccount::kPassword);
  ASSERT_TRUE(sim.wait_until([&] { return sim.state()["waiting_polls"] == 1; }, 60s))
      << "the robot never polled";

  sim.inject({{"type", "message"}, {"from_qq", "10086001"}, {"text", "你好\\ a\r\nb"}});
  const std::vector<std::string> fields = split_tabs(robot.read_line(60s));
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], "好友");
  EXPECT_NE(fields[1].find(':'), std::string::npos) << fields[1];
  // The text as the event carries it: JSON escapes, then the line's own escaping of '\'.
  EXPECT_EQ(fields[2], "来自好友：10086001的消息：你好\\\\\\\\ a\\\\r\\\\nb\"");
  ASSERT_TRUE(sim.wait_until([&] { return sim.sent().size() == 1; }, 60s));
  EXPECT_EQ(sim.sent()[0]["text"], "你好呀");

  EXPECT_EQ(robot.terminate(60s), 0);
  EXPECT_FALSE(sim.state()["signed_in"].get<bool>()) << "signed out on SIGTERM";
  EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump();
  std::error_code ignored;
  std::filesystem::remove_all(workdir, ignored);
}

}  // namespace
