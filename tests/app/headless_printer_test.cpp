/*
 * Checks how HeadlessPrinter handles changes of the connection: which states end a headless run,
 * with which exit status, and that each change prints exactly the line connection_line gives for
 * it. The end callback keeps only the first status it is given.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "app/headless_robot.h"
#include "core/text/charset.h"

namespace novrel {
namespace {

// Which changes of the connection end a headless run, and with which status; each is told
// as one line either way.
TEST(HeadlessPrinter, OfflineForAReasonEndsTheRunAndAKickKeepsItsOwnStatus) {
  struct Case {
    const char* name;
    ConnectionStatus status;
    std::optional<int> ends_with;
  };
  const Case cases[] = {
      {"online", {ConnectionState::Online, {}}, std::nullopt},
      {"reconnecting", {ConnectionState::Reconnecting, utf8_to_gbk("会话已失效")}, std::nullopt},
      {"offline, chosen", {ConnectionState::Offline, {}}, std::nullopt},
      {"offline, sign-in refused",
       {ConnectionState::Offline, utf8_to_gbk("密码错误！")},
       kExitRefused},
  };
  for (const Case& c : cases) {
    std::ostringstream log_lines;
    std::ostringstream messages;
    std::optional<int> ended;
    HeadlessPrinter printer(log_lines, messages, [&](int status) {
      if (!ended) ended = status;
    });
    // Only an offline state that carries a reason ends the run; an offline state with an empty
    // reason is a chosen sign-out and leaves the run going, like online and reconnecting.
    printer.connection_changed(c.status);
    EXPECT_EQ(ended, c.ends_with) << c.name;
    EXPECT_EQ(messages.str(), connection_line(c.status) + "\n") << c.name;
  }

  std::ostringstream log_lines;
  std::ostringstream messages;
  std::optional<int> ended;
  HeadlessPrinter printer(log_lines, messages, [&](int status) {
    if (!ended) ended = status;
  });
  // After kicked_offline, the next offline change ends the run with kExitKicked instead of
  // kExitRefused, even though it also carries a reason.
  printer.kicked_offline();
  printer.connection_changed(
      {ConnectionState::Offline, utf8_to_gbk("Err0001：您的账号在另一地点登录，您已被迫下线。")});
  EXPECT_EQ(ended, kExitKicked);
}

}  // namespace
}  // namespace novrel
