// What the start of a run does about the stored files: leftovers of cut writes go, a folder
// or the like where a file belongs is told and read as no file, a working folder that takes
// no files is told once; the verify picture is written like every stored file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "app/headless_runner.h"
#include "core/runtime/program_records.h"
#include "core/session/fakes.h"
#include "core/text/charset.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeWebClient;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

const char kCheckPicture[] = "ptui_checkVC('1','4GJSgm18Bw-8yw5J','\\x00\\x00');";

class StoredFilesAtStart : public ::testing::Test {
 protected:
  AppOptions options() const {
    AppOptions options;
    options.headless = true;
    options.qq = "10001";
    options.password_stdin = true;
    options.workdir = folder_.path();
    return options;
  }
  std::unique_ptr<ProgramRecords> start(FakeWebClient** web_out = nullptr) {
    auto web = std::make_unique<FakeWebClient>();
    if (web_out) *web_out = web.get();
    return std::make_unique<ProgramRecords>(options(), std::move(web));
  }
  static bool told(const ProgramRecords& records, const std::string& part) {
    for (const std::string& notice : records.start_notices) {
      if (gbk_to_utf8(notice).find(part) != std::string::npos) return true;
    }
    return false;
  }
  fs::path config() const { return folder_.path() / "config"; }

  TempFolder folder_;
};

TEST_F(StoredFilesAtStart, LeftoversGoAndFoldersInPlaceOfFilesAreToldAndReadAsNone) {
  fs::create_directories(config());
  fs::create_directories(folder_.path() / "plugin");
  const fs::path leftovers[] = {config() / ".reply.ini.tmp-Ab3xYz",
                                folder_.path() / ".verify.png.tmp-000000",
                                folder_.path() / "plugin" / ".echo.vxp.dll.ini.tmp-zzzzzz"};
  for (const fs::path& leftover : leftovers) write_bytes(leftover, std::string(1 << 20, 'x'));
  write_bytes(config() / "reply.ini", "k\r\nv");
  fs::create_directory(config() / "servers.ini");
  fs::create_directory(config() / "vxset.ini");

  const auto records = start();
  for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_EQ(read_bytes(config() / "reply.ini"), "k\r\nv");
  EXPECT_EQ(records->servers.hosts, ServerSettings::defaults().hosts);
  EXPECT_TRUE(told(*records, "config/servers.ini")) << records->start_notices.size();
  EXPECT_TRUE(told(*records, "config/vxset.ini"));
  EXPECT_FALSE(told(*records, "config/reply.ini"));
  EXPECT_FALSE(told(*records, "无法写入"));
}

TEST_F(StoredFilesAtStart, AFolderThatTakesNoFilesIsToldOnce) {
  std::unique_ptr<ProgramRecords> records;
  {
    // As on a full disk: not one byte can be written.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    records = start();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
  ASSERT_EQ(records->start_notices.size(), 1u);
  EXPECT_TRUE(told(*records, "无法写入"));
  // The headless run says it on its message stream before it signs in.
  std::istringstream input("");
  std::ostringstream messages;
  HeadlessRunner runner(*records, input, messages);
  StopSignal stop;
  EXPECT_EQ(runner.run(stop), 2);  // no password: the sign-in ends
  EXPECT_NE(messages.str().find("无法写入"), std::string::npos) << messages.str();
}

// The picture replaces whatever stands at verify.png: a symlink is not followed, and a
// picture that cannot be written is told and ends the sign-in instead of asking blind.
TEST_F(StoredFilesAtStart, VerifyPictureIsWrittenLikeEveryStoredFile) {
  struct Case {
    const char* name;
    bool symlink;  // else a folder stands at verify.png
  };
  for (const Case& c : {Case{"symlink", true}, Case{"folder", false}}) {
    const fs::path picture = folder_.path() / "verify.png";
    const fs::path elsewhere = folder_.path() / "elsewhere";
    fs::remove_all(picture);
    write_bytes(elsewhere, "untouched");
    if (c.symlink) {
      fs::create_symlink(elsewhere, picture);
    } else {
      fs::create_directory(picture);
    }
    FakeWebClient* web = nullptr;
    const auto records = start(&web);
    web->answer("/check", kCheckPicture);
    web->answer("/getimage", "PICTURE");
    std::istringstream input("secret\nab12\n");
    std::ostringstream messages;
    HeadlessRunner runner(*records, input, messages);
    runner.sign_in();
    EXPECT_EQ(read_bytes(elsewhere), "untouched") << c.name;
    if (c.symlink) {
      EXPECT_FALSE(fs::is_symlink(picture));
      EXPECT_EQ(read_bytes(picture), "PICTURE");
    } else {
      EXPECT_NE(messages.str().find("could not be written"), std::string::npos) << messages.str();
      EXPECT_EQ(web->count("/login?"), 0) << "no code was asked for";
    }
  }
}

}  // namespace
}  // namespace novrel
