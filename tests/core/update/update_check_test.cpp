/*
 * Checks the update logic against fakes: check_for_update fetches the published version text
 * through a web client and compares it, and offer_update turns that result into prompts and
 * callbacks. The first two tests cover the fetch and the comparison. The rest cover the dialogue:
 * Yes runs the downloader callback and stops start-up, No shows two titled notices and opens the
 * maker address only when one is set, and an unchanged version asks nothing.
 */
#include "core/update/update_check.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/session/server_settings.h"
#include "support/core_fakes.h"

namespace novrel {
namespace {

using testing::FakeWebClient;

// The operator as the user sees it: texts in UTF-8, No unless told otherwise.
class ScriptedPrompt : public testing::ScriptedOperator {
 public:
  ScriptedPrompt() { utf8_texts(); }
};

ServerSettings with_version_url(std::string url) {
  ServerSettings servers = ServerSettings::defaults();
  servers.version_url = std::move(url);
  return servers;
}

TEST(UpdateCheck, EmptyVersionAddressFetchesNothing) {
  FakeWebClient web;
  web.answer("", "V9.9");
  UpdateCheck check = check_for_update(web, with_version_url(""));
  EXPECT_FALSE(check.checked);
  // An empty version address makes the check give up before any fetch, so the canned answer is
  // never asked for.
  EXPECT_TRUE(web.urls().empty());
}

TEST(UpdateCheck, ComparesThePublishedVersion) {
  struct Case {
    std::string reply;
    bool checked;
    bool newer;
  };
  // The cases show that the running version compares as the text V2.0. A trailing CR LF is
  // ignored, a lower-case v counts as another version, and an empty reply counts as a failed
  // fetch, although its one request was still made.
  const Case cases[] = {
      {"V2.0", true, false}, {"V2.0\r\n", true, false}, {"V2.1", true, true},
      {"v2.0", true, true},  {"", false, false},  // failed fetch: nothing asked
  };
  for (const Case& c : cases) {
    FakeWebClient web;
    web.answer("", c.reply);
    UpdateCheck check = check_for_update(web, with_version_url("http://maker.example/v.txt"));
    EXPECT_EQ(check.checked, c.checked) << c.reply;
    EXPECT_EQ(check.newer_published, c.newer) << c.reply;
    ASSERT_EQ(web.urls().size(), 1u);
    EXPECT_EQ(web.urls()[0], "http://maker.example/v.txt");
  }
}

TEST(UpdateCheck, YesOpensTheDownloaderAndEndsStartUp) {
  ScriptedPrompt prompt;
  prompt.answer_otherwise(true);
  int downloader_runs = 0;
  // Fields in order: checked, version text, newer published.
  UpdateCheck check{true, "V2.1", true};
  bool go_on = offer_update(
      check, with_version_url("x"), prompt, [&] { ++downloader_runs; },
      [](const std::string&) { FAIL() << "no browser on Yes"; });
  // False tells the caller to end start-up.
  EXPECT_FALSE(go_on);
  EXPECT_EQ(downloader_runs, 1);
  EXPECT_EQ(prompt.said(), std::vector<std::string>{"已有最新版本，请立即更新"});
  EXPECT_EQ(prompt.yes_no_questions(), prompt.questions()) << "asked with Yes and No";
}

TEST(UpdateCheck, NoShowsBothNoticesAndOpensOnlyASetMakerAddress) {
  for (std::string maker : {"", "http://maker.example/"}) {
    ScriptedPrompt prompt;
    ServerSettings servers = with_version_url("x");
    servers.maker_url = maker;
    std::vector<std::string> opened;
    bool go_on = offer_update(
        UpdateCheck{true, "V2.1", true}, servers, prompt, [] { FAIL() << "no downloader on No"; },
        [&](const std::string& url) { opened.push_back(url); });
    EXPECT_TRUE(go_on);
    EXPECT_EQ(prompt.said(),
              (std::vector<std::string>{"已有最新版本，请立即更新", "您放弃了更新，更新失败",
                                        "如果继续使用旧版本可能导致非法"}));
    EXPECT_EQ(prompt.yes_no_questions(), prompt.questions()) << "asked with Yes and No";
    using Titled = std::pair<std::string, std::string>;
    EXPECT_EQ(prompt.titled_messages(),
              (std::vector<Titled>{{"提示：", "您放弃了更新，更新失败"},
                                   {"警告：", "如果继续使用旧版本可能导致非法"}}));
    // The browser callback runs once for a set maker address and not at all for an empty one; both
    // notices show either way.
    EXPECT_EQ(opened.size(), maker.empty() ? 0u : 1u);
  }
}

TEST(UpdateCheck, SameVersionAsksNothing) {
  ScriptedPrompt prompt;
  EXPECT_TRUE(offer_update(
      UpdateCheck{true, "V2.0", false}, with_version_url("x"), prompt, [] {},
      [](const std::string&) {}));
  // No newer version means no question and no notice, and start-up goes on.
  EXPECT_TRUE(prompt.said().empty());
}

}  // namespace
}  // namespace novrel
