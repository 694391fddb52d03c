// The downloader against qqsim's update file on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>

#include "core/session/server_settings.h"
#include "core/update/downloader.h"
#include "core/update/update_check.h"
#include "core/web/web_engine.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using namespace std::chrono_literals;

// Each test gets its own simulator process and temporary folder; dir_ is declared after folder_,
// so folder_ already exists when the reference is bound.
class DownloaderAgainstSim : public ::testing::Test {
 protected:
  std::string url() const { return "http://" + sim_.host_port() + "/update/NovrelQQ.bin"; }
  // Fetches the update file straight from the simulator, apart from the downloader, so there are
  // exact bytes to compare against; a failed call or a non-200 reply gives an empty string, which
  // then fails the size or content check.
  std::string served_file() {
    httplib::Client client("127.0.0.1", sim_.port());
    auto reply = client.Get("/update/NovrelQQ.bin");
    return reply && reply->status == 200 ? reply->body : std::string();
  }

  qqsim_test::QqsimProcess sim_{QQSIM_PATH};
  testing::TempFolder folder_{"novrel-download"};
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(DownloaderAgainstSim, CompletesWithTheServedBytes) {
  // 3145728 is 3 × 1024 × 1024; the size check below confirms the simulator serves what it was
  // told before the downloader is judged.
  sim_.post("/sim/update", {{"file_size", 3145728}});
  std::string expected = served_file();
  ASSERT_EQ(expected.size(), 3145728u);

  Downloader downloader;
  downloader.start(url(), dir_ / "NovrelQQ.bin");
  ASSERT_TRUE(downloader.wait_until_ended(60s));
  DownloadStats stats = downloader.stats();
  EXPECT_EQ(stats.phase, DownloadPhase::Complete);
  EXPECT_EQ(stats.total_size, 3145728);
  EXPECT_EQ(stats.done_size, 3145728);
  EXPECT_EQ(stats.percent, 100);
  EXPECT_EQ(testing::read_bytes(dir_ / "NovrelQQ.bin"), expected);
  // The saved file must not come out executable for its owner.
  auto perms = std::filesystem::status(dir_ / "NovrelQQ.bin").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST_F(DownloaderAgainstSim, PauseAndResumeKeepTheBytesAlreadyFetched) {
  // 4 << 20 is 4,194,304 bytes; with the 1 << 20 passed to start below, the four seconds in the
  // comment leave time to pause midway.
  sim_.post("/sim/update", {{"file_size", 4 << 20}});
  std::string expected = served_file();

  Downloader downloader;
  downloader.start(url(), dir_ / "NovrelQQ.bin", 1 << 20);  // about four seconds in all
  // Pausing only after some bytes arrived, and reading done_size only once the paused flag shows,
  // puts fetched strictly between zero and the full size.
  ASSERT_TRUE(downloader.wait_until([](const DownloadStats& s) { return s.done_size > 0; }, 30s));
  downloader.pause();
  ASSERT_TRUE(downloader.wait_until([](const DownloadStats& s) { return s.paused; }, 30s));
  std::int64_t fetched = downloader.stats().done_size;
  EXPECT_GT(fetched, 0);
  EXPECT_LT(fetched, 4 << 20);

  downloader.resume();
  // done_size may not fall below what was fetched before the pause, so resuming continues from
  // there rather than starting over.
  ASSERT_TRUE(downloader.wait_until(
      [&](const DownloadStats& s) { return !s.paused && s.done_size >= fetched; }, 30s));
  ASSERT_TRUE(downloader.wait_until_ended(60s));
  EXPECT_EQ(downloader.stats().phase, DownloadPhase::Complete);
  EXPECT_EQ(testing::read_bytes(dir_ / "NovrelQQ.bin"), expected);
}

TEST_F(DownloaderAgainstSim, AServerErrorEndsBeforeCompletion) {
  // The fault answers the update path with status 500; the download must end in Stopped, not
  // Complete, and not run past the minute.
  sim_.post("/sim/faults",
            {{"path", "/update/NovrelQQ.bin"}, {"mode", "status500"}, {"count", 100}});
  Downloader downloader;
  downloader.start(url(), dir_ / "NovrelQQ.bin");
  ASSERT_TRUE(downloader.wait_until_ended(60s));
  EXPECT_EQ(downloader.stats().phase, DownloadPhase::Stopped);
}

TEST_F(DownloaderAgainstSim, VersionCheckAsksOnlyForAnotherVersion) {
  WebEngine web;
  ServerSettings servers = ServerSettings::defaults();
  servers.version_url = "http://" + sim_.host_port() + "/update/version.txt";
  struct Case {
    const char* published;
    bool newer;
  };
  // Equal text is not newer, other text is; each pass republishes the version before checking.
  for (const Case& c : {Case{"V2.0", false}, Case{"V2.1", true}}) {
    sim_.post("/sim/update", {{"version", c.published}});
    UpdateCheck check = check_for_update(web, servers);
    EXPECT_TRUE(check.checked) << c.published;
    EXPECT_EQ(check.version_text, c.published);
    EXPECT_EQ(check.newer_published, c.newer) << c.published;
  }
  // A single failing fetch of version.txt is enough to leave checked false.
  sim_.post("/sim/faults", {{"path", "/update/version.txt"}, {"mode", "status500"}, {"count", 1}});
  EXPECT_FALSE(check_for_update(web, servers).checked);
}

}  // namespace
}  // namespace novrel
