/*
 * Tests parse_app_options and app_usage: accepted command lines and the fields they set, refused
 * ones with a part of the reason each error must name, and that the usage text mentions every
 * option. The local parse helper puts a program name in front, since the parser reads the argument
 * list with the program name first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/app_options.h"

namespace novrel {
namespace {

std::optional<AppOptions> parse(std::vector<const char*> args, std::string& error) {
  args.insert(args.begin(), "novrel-qq");
  return parse_app_options(static_cast<int>(args.size()), args.data(), error);
}

TEST(AppOptions, AcceptedCommandLines) {
  std::string error;
  auto options = parse({"--headless", "--qq", "10001", "--password-stdin", "--status", "busy",
                        "--server", "127.0.0.1:4567", "--auto-reply", "--workdir", "/tmp/x"},
                       error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->headless);
  EXPECT_EQ(options->qq, "10001");
  EXPECT_TRUE(options->password_stdin);
  EXPECT_EQ(options->status, "busy");
  EXPECT_EQ(options->server, "127.0.0.1:4567");
  EXPECT_TRUE(options->auto_reply);
  EXPECT_EQ(options->workdir, "/tmp/x");

  // Values may also follow =, and a bracketed IPv6 host is accepted. The status defaults to online
  // and auto_reply to off.
  options = parse({"--headless", "--qq=10001", "--password-stdin", "--server=[::1]:80"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->status, "online");
  EXPECT_EQ(options->server, "[::1]:80");
  EXPECT_FALSE(options->auto_reply);

  // No arguments at all means the desktop program.
  options = parse({}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_FALSE(options->headless);

  // Without --headless, --qq only fills in the login window. Signing in right away needs --sign-in
  // together with --password-stdin.
  options = parse({"--server", "sim.test:8080", "--workdir", "w", "--qq", "10001"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_FALSE(options->headless);  // the desktop program, its login window filled in
  EXPECT_EQ(options->qq, "10001");
  EXPECT_FALSE(options->sign_in);
  options = parse({"--qq", "10001", "--password-stdin", "--sign-in"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->sign_in);

  // The OneBot mode needs no --qq, and onebot() holds once a ws URL is given.
  options = parse(
      {"--headless", "--onebot", "ws://127.0.0.1:6700/ws", "--access-token-stdin", "--auto-reply"},
      error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->onebot());
  EXPECT_EQ(options->onebot_url, "ws://127.0.0.1:6700/ws");
  EXPECT_TRUE(options->access_token_stdin);
  EXPECT_TRUE(options->qq.empty());

  options = parse({"--headless", "--onebot-listen", "127.0.0.1:8080"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->onebot_listen, "127.0.0.1:8080");
  EXPECT_FALSE(options->access_token_stdin);
  // Port 0: any free port, for listening only.
  options = parse({"--headless", "--onebot-listen", "127.0.0.1:0"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->onebot_listen, "127.0.0.1:0");

  // --help does not cut parsing short: an unknown option after it still fails.
  options = parse({"--help", "--bogus-after-help-is-still-an-error"}, error);
  EXPECT_FALSE(options);
  options = parse({"--help"}, error);
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->show_help);
}

TEST(AppOptions, RefusedCommandLines) {
  struct Case {
    std::vector<const char*> args;
    const char* reason_part;
  };
  const Case cases[] = {
      {{"--headless", "--password-stdin"}, "--qq"},
      {{"--headless", "--qq", "10001"}, "--password-stdin"},
      {{"--headless", "--qq", "10a01", "--password-stdin"}, "--qq"},
      {{"--headless", "--qq", "123456789012", "--password-stdin"}, "--qq"},
      {{"--headless", "--qq"}, "needs a value"},
      {{"--headless", "--qq", "10001", "--password-stdin", "--status", "sleeping"}, "--status"},
      {{"--server", "localhost"}, "--server"},
      {{"--server", "localhost:0"}, "--server"},
      {{"--server", "localhost:99999"}, "--server"},
      {{"--server", "http://x:80"}, "--server"},
      {{"--headless=yes"}, "takes no value"},
      {{"--password"}, "unknown option"},
      {{"-x"}, "unknown option"},
      {{"--headless", "--onebot", "http://127.0.0.1:6700"}, "--onebot"},
      {{"--headless", "--onebot", "ws://127.0.0.1"}, "--onebot"},
      {{"--headless", "--onebot-listen", "127.0.0.1"}, "--onebot-listen"},
      {{"--headless", "--onebot", "ws://a:1", "--onebot-listen", "b:2"}, "together"},
      {{"--onebot", "ws://a:1"}, "--headless"},
      {{"--headless", "--onebot", "ws://a:1", "--qq", "10001"}, "WebQQ"},
      {{"--headless", "--qq", "10001", "--password-stdin", "--access-token-stdin"}, "--onebot"},
      {{"--headless", "--qq", "10001", "--password-stdin", "--sign-in"}, "desktop"},
      {{"--qq", "10001", "--sign-in"}, "--password-stdin"},
      {{"--password-stdin", "--sign-in"}, "--qq"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The trace names the first argument of each case.
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    EXPECT_FALSE(parse(c.args, error));
    EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
  }
}

// Each listed option must appear somewhere in the usage text.
TEST(AppOptions, HelpDocumentsEveryOption) {
  const std::string usage = app_usage();
  for (const char* option : {"--headless", "--qq", "--password-stdin", "--status", "--server",
                             "--auto-reply", "--workdir", "--help", "--version", "--onebot",
                             "--onebot-listen", "--access-token-stdin", "--sign-in"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace novrel
