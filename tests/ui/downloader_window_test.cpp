// The downloader window against qqsim's update file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/testing/qqsim_fixture.h"
#include "ui/desktop_test_support.h"
#include "ui/downloader_window.h"

namespace novrel::ui {
namespace {

// Fails the test through EXPECT but still returns nullptr, so a missing control shows its name in
// the failure.
template <class T>
T* named(QWidget* parent, const char* name) {
  T* found = parent->findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

class DownloaderWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs of this test program in separate folders; the remove_all clears
    // anything left by an earlier run that had the same id.
    dir_ = std::filesystem::temp_directory_path() /
           ("novrel-downloader-window-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  QString url() const {
    return QString::fromStdString("http://" + sim_.host_port() + "/update/NovrelQQ.bin");
  }
  QString file() const { return QString::fromStdString((dir_ / "NovrelQQ.bin").string()); }
  // Fetches the update file a second time with its own HTTP client, as the bytes the download must
  // equal; an empty string when there is no reply.
  std::string served() {
    httplib::Client client("127.0.0.1", sim_.port());
    auto reply = client.Get("/update/NovrelQQ.bin");
    return reply ? reply->body : std::string();
  }
  std::string downloaded() const {
    std::ifstream in(dir_ / "NovrelQQ.bin", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  qqsim_test::QqsimProcess sim_{QQSIM_PATH};
  std::filesystem::path dir_;
};

TEST_F(DownloaderWindowTest, StartShowsTheSizeAndEndsWithTheCompletionNotice) {
  // 3145728 bytes is 3145728 / 1024 = 3072 KB, the total the size label is expected to show.
  sim_.post("/sim/update", {{"file_size", 3145728}});
  int notices = 0;
  DownloaderWindow window(url(), file(), [] {});
  window.set_completion_notice([&] { ++notices; });
  QTest::mouseClick(named<QPushButton>(&window, "按钮_开始下载"), Qt::LeftButton);
  EXPECT_EQ(window.refresh_period(), 1000);
  // The completion notice must come exactly once.
  WAIT_EQ_WITHIN(notices, 1, 60000);
  EXPECT_EQ(named<QLabel>(&window, "标签_总大小")->text(), QStringLiteral("总大小:3072 KB"));
  EXPECT_EQ(named<QLabel>(&window, "透明标签_百分比")->text(), QStringLiteral("100%"));
  EXPECT_EQ(named<QStatusBar>(&window, "状态条_下载状态")->currentMessage(),
            QStringLiteral("下载已完成"));
  EXPECT_EQ(downloaded(), served());
}

TEST_F(DownloaderWindowTest, PauseStopsTheRefreshAndResumeRestartsIt) {
  DownloaderWindow window(url(), file(), [] {});
  window.set_completion_notice([] {});
  auto* status = named<QStatusBar>(&window, "状态条_下载状态");
  // Pausing before any start already stops the refresh, taking its period to 0; resuming sets it
  // back to 1000.
  QTest::mouseClick(named<QPushButton>(&window, "按钮_暂停下载"), Qt::LeftButton);
  EXPECT_EQ(window.refresh_period(), 0);
  EXPECT_EQ(status->currentMessage(), QStringLiteral("下载被暂停"));
  QTest::mouseClick(named<QPushButton>(&window, "按钮_继续下载"), Qt::LeftButton);
  EXPECT_EQ(window.refresh_period(), 1000);
  EXPECT_EQ(status->currentMessage(), QStringLiteral("继续下载中"));
}

}  // namespace
}  // namespace novrel::ui
