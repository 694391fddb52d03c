/*
 * Parses the program's command line into AppOptions and the history command's into HistoryOptions,
 * and supplies the usage text for each. Both parsers walk the arguments with OptionCursor, which
 * splits "--name=value" or takes the value from the next argument. Each parser stops at the first
 * problem: it writes the problem into the caller's error string and returns nullopt.
 * parse_app_options checks each value as it reads it, then checks how the options combine, in a
 * fixed order, after the loop. Addresses go through valid_host_port and valid_websocket_url, and
 * numbers through all_digits.
 */
#include "core/runtime/app_options.h"

#include <string_view>

#include "core/history/history_format.h"
#include "core/session/status_names.h"

namespace novrel {
namespace {

// Empty text is not all digits, so "--qq=" is rejected. Only ASCII 0-9 count: a sign, a space or a
// decimal point fails.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "host:port" with a decimal port from 1 to 65535; "[v6]:port" too.
// `lowest_port` 0 lets the system choose the port (a listening address).
bool valid_host_port(std::string_view text, int lowest_port = 1) {
  // The last colon splits host from port, so "[::1]:80" gives host "[::1]" and port "80". A colon
  // at 0 means an empty host (":80"), and "host:" leaves an empty port that all_digits rejects.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  // Five digits at most keeps std::stoi far below int overflow; "00080" passes as 80, while
  // "99999" passes here and fails the range check below.
  if (!all_digits(port) || port.size() > 5) return false;
  const int number = std::stoi(std::string(port));
  if (number < lowest_port || number > 65535) return false;
  // The host is non-empty here because colon > 0. For a bracketed host only the closing ']' is
  // checked, so "[::1" fails but the text between the brackets is not examined.
  if (host.front() == '[') return host.back() == ']';
  // An unbracketed host may not hold another colon, so "::1:80" (host "::1") is rejected. It also
  // may not hold '/', '?', '#', '@' or a space.
  return host.find_first_of(":/?#@ ") == std::string_view::npos;
}

// "ws://host:port" with an optional path.
bool valid_websocket_url(std::string_view text) {
  constexpr std::string_view scheme = "ws://";
  if (text.rfind(scheme, 0) != 0) return false;
  std::string_view rest = text.substr(scheme.size());
  const auto slash = rest.find('/');
  return valid_host_port(rest.substr(0, slash));
}

// Walks a command line's options: "--name value" and "--name=value" alike.
class OptionCursor {
 public:
  // `first` is the index of the first argument read as an option. `error` is held by reference, so
  // messages land in the caller's string.
  OptionCursor(int argc, const char* const* argv, int first, std::string& error)
      : argc_(argc), argv_(argv), next_(first), error_(error) {}

  // Moves to the next option; false after the last.
  bool next() {
    // Once past argc the cursor stays there, so later calls keep returning false.
    if (next_ >= argc_) return false;
    // raw_ and name_ are views into argv, and stay valid only as long as argv does.
    raw_ = argv_[next_++];
    name_ = raw_;
    // Cleared so that a flag never sees the previous option's value.
    value_.clear();
    inline_value_ = false;
    // Only "--" options are split, at the first '='. "--search=a=b" gives name "--search" and
    // value "a=b", while "-h=x" stays whole and ends up as an unknown option.
    if (name_.rfind("--", 0) == 0) {
      if (const auto equals = name_.find('='); equals != std::string_view::npos) {
        value_ = std::string(name_.substr(equals + 1));
        name_ = name_.substr(0, equals);
        inline_value_ = true;
      }
    }
    return true;
  }
  std::string_view name() const { return name_; }
  std::string_view raw() const { return raw_; }
  const std::string& value() const { return value_; }
  bool has_inline_value() const { return inline_value_; }

  // The option's value, after "=" or as the next argument.
  bool take_value() {
    // An inline value is accepted even when empty ("--qq="); the caller's check then rejects it.
    if (inline_value_) return true;
    if (next_ >= argc_) {
      error_ = std::string(name_) + " needs a value";
      return false;
    }
    // The next argument is taken as it is, even one that starts with "--": "--search --json"
    // searches for "--json".
    value_ = argv_[next_++];
    return true;
  }
  bool no_value() {
    // A flag given with "=" is refused: "--headless=1" gives "--headless takes no value".
    if (!inline_value_) return true;
    error_ = std::string(name_) + " takes no value";
    return false;
  }

 private:
  int argc_;
  const char* const* argv_;
  int next_;
  std::string& error_;
  std::string_view raw_;
  std::string_view name_;
  // Owned, not a view, because it holds either a whole argv entry or the part after '='.
  std::string value_;
  bool inline_value_ = false;
};

// The value of --workdir: any folder name, but a name.
bool read_workdir(const std::string& value, std::filesystem::path& workdir, std::string& error) {
  // Only an empty name is refused; whether the folder exists is not checked here.
  if (value.empty()) {
    error = "--workdir needs a folder";
    return false;
  }
  workdir = value;
  return true;
}

}  // namespace

std::optional<AppOptions> parse_app_options(int argc, const char* const* argv, std::string& error) {
  AppOptions options;
  // Starts at 1, so argv[0] is never read as an option.
  OptionCursor option(argc, argv, 1, error);
  while (option.next()) {
    const std::string_view arg = option.name();
    // A reference to the cursor's value, so after take_value() it already holds the value just
    // taken from the next argument.
    const std::string& value = option.value();
    const auto take_value = [&] { return option.take_value(); };
    const auto no_value = [&] { return option.no_value(); };

    if (arg == "--help" || arg == "-h") {
      if (!no_value()) return std::nullopt;
      options.show_help = true;
    } else if (arg == "--version") {
      if (!no_value()) return std::nullopt;
      options.show_version = true;
    } else if (arg == "--headless") {
      if (!no_value()) return std::nullopt;
      options.headless = true;
    } else if (arg == "--qq") {
      if (!take_value()) return std::nullopt;
      // A repeated option overwrites the earlier one: the last --qq wins. Leading zeros are kept
      // as given.
      if (!all_digits(value) || value.size() > 11) {
        error = "--qq takes a QQ number (at most 11 digits)";
        return std::nullopt;
      }
      options.qq = value;
    } else if (arg == "--password-stdin") {
      if (!no_value()) return std::nullopt;
      options.password_stdin = true;
    } else if (arg == "--status") {
      if (!take_value()) return std::nullopt;
      // status_index gives a negative number for any name it does not know.
      if (status_index(value) < 0) {
        error = "--status takes one of callme, online, away, busy, silent, hidden, offline";
        return std::nullopt;
      }
      options.status = value;
    } else if (arg == "--auto-reply") {
      if (!no_value()) return std::nullopt;
      options.auto_reply = true;
    } else if (arg == "--sign-in") {
      if (!no_value()) return std::nullopt;
      options.sign_in = true;
    } else if (arg == "--server") {
      if (!take_value()) return std::nullopt;
      if (!valid_host_port(value)) {
        error = "--server takes HOST:PORT";
        return std::nullopt;
      }
      options.server = value;
    } else if (arg == "--onebot") {
      if (!take_value()) return std::nullopt;
      if (!valid_websocket_url(value)) {
        error = "--onebot takes ws://HOST:PORT[/PATH]";
        return std::nullopt;
      }
      options.onebot_url = value;
    } else if (arg == "--onebot-listen") {
      if (!take_value()) return std::nullopt;
      if (!valid_host_port(value, 0)) {
        error = "--onebot-listen takes HOST:PORT";
        return std::nullopt;
      }
      options.onebot_listen = value;
    } else if (arg == "--access-token-stdin") {
      if (!no_value()) return std::nullopt;
      options.access_token_stdin = true;
    } else if (arg == "--workdir") {
      if (!take_value() || !read_workdir(value, options.workdir, error)) return std::nullopt;
    } else {
      error = "unknown option " + std::string(option.raw());
      return std::nullopt;
    }
  }
  // --help and --version skip every combination check, though each option's value must already
  // have passed its own check inside the loop.
  if (options.show_help || options.show_version) return options;
  // --sign-in is refused with --headless, or whenever options.onebot() holds.
  if (options.sign_in && (options.headless || options.onebot())) {
    error = "--sign-in is for the desktop program's login window (without --headless)";
    return std::nullopt;
  }
  if (options.sign_in && (options.qq.empty() || !options.password_stdin)) {
    error = "--sign-in needs --qq NUMBER and --password-stdin";
    return std::nullopt;
  }
  // Checked before the OneBot branch so that giving both addresses gets its own message.
  if (!options.onebot_url.empty() && !options.onebot_listen.empty()) {
    error = "--onebot and --onebot-listen cannot be used together";
    return std::nullopt;
  }
  // The OneBot branch returns early, so --access-token-stdin is accepted here without the
  // link_from_file test.
  if (options.onebot()) {
    if (!options.headless) {
      error = "--onebot and --onebot-listen need --headless";
      return std::nullopt;
    }
    if (!options.qq.empty() || options.password_stdin) {
      error = "--qq and --password-stdin are for WebQQ; OneBot names the account itself";
      return std::nullopt;
    }
    return options;
  }
  // Headless with neither --qq nor --onebot/--onebot-listen: the network comes from
  // config/onebot.ini, which the runner reads (the working folder is known there).
  const bool link_from_file = options.headless && options.qq.empty() && !options.password_stdin;
  // link_from_file holds for headless runs with neither --qq nor --password-stdin. For example,
  // "--qq 1 --access-token-stdin" fails here, while "--headless --auto-reply" returns on the next
  // line.
  if (options.access_token_stdin && !link_from_file) {
    error = "--access-token-stdin needs --onebot, --onebot-listen or config/onebot.ini";
    return std::nullopt;
  }
  if (link_from_file) return options;
  // A headless WebQQ run needs both the number and the password. "--headless --password-stdin"
  // without --qq is not link_from_file and stops at the first check. Without --headless, neither
  // is required.
  if (options.headless) {
    if (options.qq.empty()) {
      error = "--headless needs --qq NUMBER";
      return std::nullopt;
    }
    if (!options.password_stdin) {
      error = "--headless needs --password-stdin (the password is read from standard input)";
      return std::nullopt;
    }
  }
  return options;
}

std::string app_usage() {
  // The text is returned as it is and is not tied to the checks above, so a new option needs both
  // a branch in parse_app_options and a line here.
  return R"(Usage:
  novrel-qq [--qq NUMBER] [--password-stdin] [--sign-in] [--status NAME]
            [--server HOST:PORT] [--auto-reply] [--workdir DIR]
  novrel-qq --headless --qq NUMBER --password-stdin [--status NAME] [--server HOST:PORT]
            [--auto-reply] [--workdir DIR]
  novrel-qq --headless --onebot ws://HOST:PORT[/PATH] [--access-token-stdin] [--auto-reply]
            [--workdir DIR]
  novrel-qq --headless --onebot-listen HOST:PORT [--access-token-stdin] [--auto-reply]
            [--workdir DIR]
  novrel-qq --headless [--access-token-stdin] [--auto-reply] [--workdir DIR]
  novrel-qq history [--workdir DIR] [--search TEXT] [--contact N] [--group N]
            [--since DATE] [--limit N] [--json]   (see novrel-qq history --help)

Without --headless the desktop program starts; --qq, --password-stdin and --status then
fill in its login window, and --sign-in presses 登录 at once. SIGINT or SIGTERM on the
desktop program signs out as closing its main window does, without the questions (pairs
learned by chat and not yet stored are stored), and ends it with status 0.

Options:
  --headless          Run without windows: sign in, run until SIGINT or SIGTERM, then sign out.
  --qq NUMBER         The QQ number to sign in with.
  --password-stdin    Read the password from the first line of standard input.
                      The password is never stored or printed.
  --sign-in           Desktop: sign in with --qq and --password-stdin without waiting for 登录.
  --status NAME       The status to sign in with: callme, online, away, busy, silent, hidden
                      or offline (default: online).
  --server HOST:PORT  Talk to every server kind at HOST:PORT for this run (for example a
                      qqsim simulator); without it the hosts come from config/servers.ini.
  --onebot URL        Run on a OneBot v11 implementation instead of WebQQ: connect to its
                      forward WebSocket server at URL (ws://HOST:PORT[/PATH]); the link is
                      made again after a loss.
  --onebot-listen HOST:PORT
                      Run on a OneBot v11 implementation that connects to the robot (its
                      reverse WebSocket); anything but loopback needs a token. Port 0
                      takes a free port and names it ("OneBot: listening on HOST:PORT").
  --access-token-stdin
                      Read the OneBot access token from the first line of standard input.
                      The token is never printed.
  --auto-reply        Turn the auto-reply switch on for this run; never stored.
  --workdir DIR       The working folder holding config/ and plugin/ (default: the current
                      folder).
  --version           Print the program's name and version.
  --help, -h          Print this text.

OneBot from config/onebot.ini: with --headless and neither --qq nor --onebot/--onebot-listen,
the robot runs on the OneBot link the file names ([onebot] mode=forward|reverse, address=
ws://HOST:PORT/ or HOST:PORT, token=...). Flags win over the file. The file's token is used
only for the address the file names (never sent to another server); --access-token-stdin
replaces it. The desktop login window writes the file, mode 0600, after a OneBot sign-in.

Headless sign-in: when the login server asks for a picture code, the picture is written to
verify.png in the working folder and the code is read as the next line of standard input (an
empty line fetches a new picture); when standard input is not a terminal nobody can type it
and the program exits with status 3. A server that cannot be reached ("无法连接服务器") is
tried again, the pause doubling from 1 s up to 5 minutes. Messages, and one line per change of
the connection's state, go to standard error. SIGINT or SIGTERM signs out; the process ends
within 5 s.

Exit status:
  0  clean sign-out after SIGINT or SIGTERM
  1  anything else (the stop did not finish in time: a plug-in call that never returns)
  2  the sign-in was refused, also one made again while running (on OneBot: the
     token), or the command line is wrong
  3  a picture code was needed and standard input is not a terminal
  4  the account was signed in elsewhere (on OneBot: reported offline)
)";
}

std::optional<HistoryOptions> parse_history_options(int argc, const char* const* argv,
                                                    std::string& error) {
  HistoryOptions options;
  // Starts at 0, so every entry of this argv is read as an option.
  OptionCursor option(argc, argv, 0, error);
  while (option.next()) {
    const std::string_view arg = option.name();
    const std::string& value = option.value();
    // Unlike parse_app_options, a flag given with "=" falls through to the unknown-option message:
    // "--json=1" gives "unknown history option --json=1".
    const bool has_inline_value = option.has_inline_value();
    const auto take_value = [&] { return option.take_value(); };
    // Numbers stay strings. The first failed step writes the error, naming the option as written
    // before any '='.
    const auto take_number = [&](std::string& into, std::size_t max_digits) -> bool {
      if (!take_value()) return false;
      if (!all_digits(value) || value.size() > max_digits) {
        error = std::string(arg) + " takes a number";
        return false;
      }
      into = value;
      return true;
    };

    if ((arg == "--help" || arg == "-h") && !has_inline_value) {
      options.show_help = true;
    } else if (arg == "--json" && !has_inline_value) {
      options.json = true;
    } else if (arg == "--workdir") {
      if (!take_value() || !read_workdir(value, options.workdir, error)) return std::nullopt;
    } else if (arg == "--search") {
      if (!take_value()) return std::nullopt;
      options.search = value;
    } else if (arg == "--contact") {
      if (!take_number(options.contact, 11)) return std::nullopt;
    } else if (arg == "--group") {
      if (!take_number(options.group, 11)) return std::nullopt;
    } else if (arg == "--limit") {
      std::string limit;
      // Seven digits keep stoi within int, and "0" passes take_number but fails the test for at
      // least 1. Any failure here, a missing value included, leaves the range message in place of
      // the earlier one.
      if (!take_number(limit, 7) || std::stoi(limit) < 1) {
        error = "--limit takes a number from 1 to 9999999";
        return std::nullopt;
      }
      options.limit = std::stoi(limit);
    } else if (arg == "--since") {
      if (!take_value()) return std::nullopt;
      // An empty result rejects the date; otherwise the value is stored in since_ms.
      const auto since = parse_history_date(value);
      if (!since) {
        error = "--since takes a local date: YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\"";
        return std::nullopt;
      }
      options.since_ms = *since;
    } else {
      error = "unknown history option " + std::string(option.raw());
      return std::nullopt;
    }
  }
  // No combination checks follow: --contact and --group may both be given, and a repeated option
  // keeps its last value.
  return options;
}

std::string history_usage() {
  // As with app_usage, this text must be kept in step with parse_history_options by hand.
  return R"(Usage:
  novrel-qq history [--workdir DIR] [--search TEXT] [--contact N] [--group N]
                    [--since DATE] [--limit N] [--json]

Prints the rows of the robot's history (DIR/data/history.sqlite), newest first, one per line
in UTF-8; --json prints one JSON object per line instead. Every row is a message in, an answer
of the robot (with the id of the message it answers), an operator's send, a group event or an
error.

Options:
  --workdir DIR   The working folder (default: the current folder).
  --search TEXT   Rows whose text holds TEXT (ASCII letters in either case).
  --contact N     Rows of the person with QQ number N.
  --group N       Rows of the group with number N.
  --since DATE    Rows at or after DATE, local time: YYYY-MM-DD or "YYYY-MM-DD HH:MM[:SS]".
  --limit N       At most N rows (default 50).
  --json          JSON lines.
  --help, -h      Print this text.

Exit status: 0 on success (also when no row matches), 1 when the history cannot be read, 2
when the command line is wrong.
)";
}

}  // namespace novrel
