// What the command line asks of one run of the program. Nothing here is ever stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace novrel {

struct AppOptions {
  bool show_help = false;
  bool show_version = false;
  bool headless = false;
  std::string qq;                 // --qq: the account's QQ number (digits)
  bool password_stdin = false;    // --password-stdin: first line of standard input
  std::string status = "online";  // --status: a channel status name
  std::string server;             // --server HOST:PORT: every server kind at one host
  bool auto_reply = false;        // --auto-reply: the auto-reply switch on for this run
  bool sign_in = false;           // --sign-in: the desktop login window signs in at once
  std::filesystem::path workdir;  // --workdir: holds config/ and plugin/; empty: current
  // The OneBot network instead of WebQQ: --onebot ws://HOST:PORT[/PATH] connects to an
  // implementation, --onebot-listen HOST:PORT waits for one to connect (at most one of them;
  // port 0 listens on any free port, which the robot then names on stderr).
  std::string onebot_url;
  std::string onebot_listen;
  bool access_token_stdin = false;  // --access-token-stdin: first line of standard input

  bool onebot() const { return !onebot_url.empty() || !onebot_listen.empty(); }
};

// Parses the arguments after the program name. On a bad command line returns nothing and
// puts the reason into `error`.
std::optional<AppOptions> parse_app_options(int argc, const char* const* argv, std::string& error);

// The text of --help.
std::string app_usage();

// `novrel-qq history ...`: rows of the history database, newest first.
struct HistoryOptions {
  bool show_help = false;
  std::filesystem::path workdir;  // --workdir: holds data/history.sqlite; empty: current
  std::string search;             // --search TEXT: a substring of the text (UTF-8)
  std::string contact;            // --contact N: the person's QQ number
  std::string group;              // --group N: the group's number
  std::int64_t since_ms = 0;      // --since DATE: local "YYYY-MM-DD[ HH:MM[:SS]]"
  int limit = 50;                 // --limit N
  bool json = false;              // --json: JSON lines instead of text lines
};

// Parses the arguments after "history".
std::optional<HistoryOptions> parse_history_options(int argc, const char* const* argv,
                                                    std::string& error);
std::string history_usage();

}  // namespace novrel
