#include "core/update/update_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/common/operator_prompt.h"
#include "core/session/server_settings.h"
#include "core/web/codec.h"
#include "core/web/web_client.h"

namespace novrel {
namespace {

class VersionServer : public WebClient {
 public:
  std::string reply;
  std::vector<std::string> urls;
  std::string access(const WebRequest&) override { return {}; }
  std::string upload(const UploadRequest&) override { return {}; }
  std::string read_file(const std::string& url, int) override {
    urls.push_back(url);
    return reply;
  }
};

class ScriptedPrompt : public OperatorPrompt {
 public:
  bool answer = false;
  std::vector<std::string> said;  // UTF-8
  void show_message(const std::string& text) override { said.push_back(gbk_to_utf8(text)); }
  bool confirm(const std::string& text) override {
    said.push_back(gbk_to_utf8(text));
    return answer;
  }
  bool ask_verify_code(const std::string&, const std::function<std::string()>&,
                       std::string&) override {
    return false;
  }
  void set_busy(bool) override {}
};

ServerSettings with_version_url(std::string url) {
  ServerSettings servers = ServerSettings::defaults();
  servers.version_url = std::move(url);
  return servers;
}

TEST(UpdateCheck, EmptyVersionAddressFetchesNothing) {
  VersionServer web;
  web.reply = "V9.9";
  UpdateCheck check = check_for_update(web, with_version_url(""));
  EXPECT_FALSE(check.checked);
  EXPECT_TRUE(web.urls.empty());
}

TEST(UpdateCheck, ComparesThePublishedVersion) {
  struct Case {
    std::string reply;
    bool checked;
    bool newer;
  };
  const Case cases[] = {
      {"V2.0", true, false},   {"V2.0\r\n", true, false}, {"V2.1", true, true},
      {"v2.0", true, true},    {"", false, false},        // failed fetch: nothing asked
  };
  for (const Case& c : cases) {
    VersionServer web;
    web.reply = c.reply;
    UpdateCheck check = check_for_update(web, with_version_url("http://maker.example/v.txt"));
    EXPECT_EQ(check.checked, c.checked) << c.reply;
    EXPECT_EQ(check.newer_published, c.newer) << c.reply;
    ASSERT_EQ(web.urls.size(), 1u);
    EXPECT_EQ(web.urls[0], "http://maker.example/v.txt");
  }
}

TEST(UpdateCheck, YesOpensTheDownloaderAndEndsStartUp) {
  ScriptedPrompt prompt;
  prompt.answer = true;
  int downloader_runs = 0;
  UpdateCheck check{true, "V2.1", true};
  bool go_on = offer_update(check, with_version_url("x"), prompt, [&] { ++downloader_runs; },
                            [](const std::string&) { FAIL() << "no browser on Yes"; });
  EXPECT_FALSE(go_on);
  EXPECT_EQ(downloader_runs, 1);
  EXPECT_EQ(prompt.said, std::vector<std::string>{"已有最新版本，请立即更新"});
}

TEST(UpdateCheck, NoShowsBothNoticesAndOpensOnlyASetMakerAddress) {
  for (std::string maker : {"", "http://maker.example/"}) {
    ScriptedPrompt prompt;
    ServerSettings servers = with_version_url("x");
    servers.maker_url = maker;
    std::vector<std::string> opened;
    bool go_on = offer_update(UpdateCheck{true, "V2.1", true}, servers, prompt,
                              [] { FAIL() << "no downloader on No"; },
                              [&](const std::string& url) { opened.push_back(url); });
    EXPECT_TRUE(go_on);
    EXPECT_EQ(prompt.said, (std::vector<std::string>{"已有最新版本，请立即更新",
                                                     "您放弃了更新，更新失败",
                                                     "如果继续使用旧版本可能导致非法"}));
    EXPECT_EQ(opened.size(), maker.empty() ? 0u : 1u);
  }
}

TEST(UpdateCheck, SameVersionAsksNothing) {
  ScriptedPrompt prompt;
  EXPECT_TRUE(offer_update(UpdateCheck{true, "V2.0", false}, with_version_url("x"), prompt,
                           [] {}, [](const std::string&) {}));
  EXPECT_TRUE(prompt.said.empty());
}

}  // namespace
}  // namespace novrel
