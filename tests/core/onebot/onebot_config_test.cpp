/*
 * Tests the stored OneBot link file. save_stored_link writes a mode, address and token under a
 * folder. load_stored_link reads them back and reports a status, an error text, and whether it
 * narrowed the file's permissions. Each test works in its own TempFolder, so no test sees
 * another's file. The checks cover a 0600 mode that holds even under a zero umask or over a
 * widened file, a bad file kept as onebot.ini.bad, and connection_options turning a read link into
 * a host and port.
 */
#include "core/onebot/onebot_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_folder.h"

namespace novrel::onebot {
namespace {

using testing::TempFolder;

// Returns only the permission bits. A failed stat gives 07777, which no expected mode equals, so a
// missing file fails the comparison instead of slipping through.
mode_t permissions(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

TEST(StoredLinkTest, SavedFileIsPrivateFromCreationAndReadsBack) {
  TempFolder folder;
  const std::filesystem::path config = folder.path() / "config";
  // A permissive umask must not make a world-readable file, not even for a moment: the
  // temporary file is created 0600 as well, so its mode is all that is checked.
  const mode_t old_mask = ::umask(0);
  // The token mixes ':', '=', ';' and '#', characters a line-based key=value format could read as
  // separators or comments. Reading it back unchanged shows they survive the round trip.
  const StoredLink written{LinkMode::Forward, "ws://127.0.0.1:6700/", "s3cr:et=;#x"};
  const bool saved = save_stored_link(config, written);
  ::umask(old_mask);
  ASSERT_TRUE(saved);
  EXPECT_EQ(permissions(config / kConfigFileName), 0600u);

  const StoredLinkFile read = load_stored_link(config);
  ASSERT_EQ(read.status, StoredLinkStatus::Read) << read.error;
  EXPECT_EQ(read.link.mode, LinkMode::Forward);
  EXPECT_EQ(read.link.address, written.address);
  EXPECT_EQ(read.link.token, written.token);
  // The file was already 0600 when loaded, so nothing needed narrowing.
  EXPECT_FALSE(read.tightened);

  // Saving again over a file someone widened still leaves it private.
  ::chmod((config / kConfigFileName).c_str(), 0644);
  ASSERT_TRUE(save_stored_link(config, {LinkMode::Reverse, "0.0.0.0:6701", ""}));
  EXPECT_EQ(permissions(config / kConfigFileName), 0600u);
  const StoredLinkFile reverse = load_stored_link(config);
  ASSERT_EQ(reverse.status, StoredLinkStatus::Read);
  EXPECT_EQ(reverse.link.mode, LinkMode::Reverse);
  const auto options = connection_options(reverse.link);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->host, "0.0.0.0");
  EXPECT_EQ(options->port, 6701);
}

TEST(StoredLinkTest, WiderFileIsTightenedAndReported) {
  TempFolder folder;
  testing::write_bytes(folder.path() / kConfigFileName,
                       "[onebot]\nmode=forward\naddress=ws://h:1/\ntoken=t\n");
  ::chmod((folder.path() / kConfigFileName).c_str(), 0644);
  const StoredLinkFile read = load_stored_link(folder.path());
  EXPECT_EQ(read.status, StoredLinkStatus::Read);
  EXPECT_TRUE(read.tightened);
  EXPECT_EQ(permissions(folder.path() / kConfigFileName), 0600u);
}

TEST(StoredLinkTest, FilesThatNameNoUsableLink) {
  struct Case {
    const char* text;
    StoredLinkStatus status;
  };
  const Case cases[] = {
      {"", StoredLinkStatus::Missing},
      {"[other]\nmode=forward\n", StoredLinkStatus::Missing},
      {"[onebot]\nmode=sideways\naddress=ws://h:1/\n", StoredLinkStatus::Bad},
      {"[onebot]\nmode=forward\naddress=h:1\n", StoredLinkStatus::Bad},
      {"[onebot]\nmode=forward\naddress=ws://h:0/\n", StoredLinkStatus::Bad},
      {"[onebot]\nmode=reverse\naddress=ws://h:1/\n", StoredLinkStatus::Bad},
      {"[onebot]\nmode=reverse\naddress=h:70000\n", StoredLinkStatus::Bad},
      {"[onebot]\nmode=forward\n", StoredLinkStatus::Bad},
      {"[onebot]\nmode=reverse\naddress=[::1]:6700\n", StoredLinkStatus::Read},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    testing::write_bytes(folder.path() / kConfigFileName, c.text);
    const StoredLinkFile read = load_stored_link(folder.path());
    EXPECT_EQ(read.status, c.status) << c.text;
    // Only Bad results carry an error to check, and that error must name onebot.ini.
    if (c.status == StoredLinkStatus::Bad) {
      EXPECT_NE(read.error.find("onebot.ini"), std::string::npos) << read.error;
    }
  }
}

TEST(StoredLinkTest, BadFileIsKeptAsideWhenSavedOver) {
  TempFolder folder;
  const std::string bad = "[onebot]\nmode=sideways\naddress=my notes\n";
  testing::write_bytes(folder.path() / kConfigFileName, bad);
  ASSERT_TRUE(save_stored_link(folder.path(), {LinkMode::Forward, "ws://h:1/", "t"}));
  // The unreadable file is kept byte for byte as onebot.ini.bad before the new one takes its
  // place.
  EXPECT_EQ(testing::read_bytes(folder.path() / "onebot.ini.bad"), bad);
  EXPECT_EQ(load_stored_link(folder.path()).status, StoredLinkStatus::Read);

  // A value that would break the line format is refused, and the file stays as it was.
  const std::string before = testing::read_bytes(folder.path() / kConfigFileName);
  // A newline in the token would put a second key line such as mode=x into the file. The save
  // returns false and the existing file is left exactly as it was.
  EXPECT_FALSE(save_stored_link(folder.path(), {LinkMode::Forward, "ws://h:1/", "a\nmode=x"}));
  EXPECT_EQ(testing::read_bytes(folder.path() / kConfigFileName), before);
}

}  // namespace
}  // namespace novrel::onebot
