/*
 * Exercises the stored-file helpers in a scratch folder. replace_file_atomically must leave either
 * the old or the new contents and no extra entry. The readers return nothing for paths that are
 * missing or not regular files. Stale temporaries of the writer's naming are swept, and
 * folder_accepts_files must probe without leaving a trace. FileSizeLimit and Umask change
 * process-wide settings for one block and restore them when destroyed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "core/common/stored_file.h"
#include "core/settings/settings_test_support.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

class StoredFileTest : public ::testing::Test {
 protected:
  fs::path file() const { return folder_.path() / "group.ini"; }
  // Counting the folder's entries is how the tests detect a leftover temporary file.
  std::size_t entries_in_folder() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()));
  }
  settings_testing::ScratchFolder folder_;
};

// Lowers the process's file size limit for the life of the object, so that a write beyond it
// fails with EFBIG part-way through.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Exceeding RLIMIT_FSIZE sends SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the oversized write fails with EFBIG instead.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    // Only the soft limit is lowered. applied_ records whether setrlimit succeeded, so tests can
    // assert it before relying on the limit.
    applied_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  bool applied() const { return applied_; }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
  bool applied_ = false;
};

TEST_F(StoredFileTest, WritesTheWholeFileAndReadsItBack) {
  // Six bytes, including CR, LF, an embedded NUL and 0xFF. The length argument keeps the NUL,
  // which checks that contents pass through byte for byte.
  const std::string bytes("a\r\n\0b\xFF", 6);
  ASSERT_TRUE(replace_file_atomically(file(), bytes));
  EXPECT_EQ(read_whole_file(file()), bytes);
  ASSERT_TRUE(replace_file_atomically(file(), ""));
  EXPECT_EQ(read_whole_file(file()), "");
  EXPECT_EQ(entries_in_folder(), 1u);
}

TEST_F(StoredFileTest, MissingOrUnreadableFileReadsAsNothing) {
  EXPECT_EQ(read_whole_file(file()), std::nullopt);
  fs::create_directory(file());
  EXPECT_EQ(read_whole_file(file()), std::nullopt);
}

TEST_F(StoredFileTest, WriteFailingMidwayKeepsTheOldFile) {
  ASSERT_TRUE(replace_file_atomically(file(), "old contents"));
  // 256 KiB against a 4096-byte limit makes the write fail partway through rather than at the
  // start.
  const std::string big(256 * 1024, 'x');
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.applied());
    EXPECT_FALSE(replace_file_atomically(file(), big));
  }
  EXPECT_EQ(read_whole_file(file()), "old contents");
  EXPECT_EQ(entries_in_folder(), 1u);  // no temporary file left behind
}

TEST_F(StoredFileTest, RenameOntoAFolderFailsAndLeavesNoTemporaryFile) {
  // With a folder at the target, only the final replacing step can fail. A single entry afterwards
  // shows that the written temporary was removed.
  fs::create_directory(file());
  fs::path inside = file() / "keep";
  ASSERT_TRUE(replace_file_atomically(inside, "kept"));
  EXPECT_FALSE(replace_file_atomically(file(), "new"));
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(read_whole_file(inside), "kept");
  EXPECT_EQ(entries_in_folder(), 1u);
}

TEST_F(StoredFileTest, MissingFolderFails) {
  EXPECT_FALSE(replace_file_atomically(folder_.path() / "no-such-folder" / "vxset.ini", "x"));
}

// Something other than a regular file at the path is named as such and never read: a pipe
// would block the open, a device would never end, a folder would fail.
TEST_F(StoredFileTest, WhatIsNotARegularFileIsNeverRead) {
  const fs::path folder = folder_.path() / "folder.ini";
  const fs::path pipe = folder_.path() / "pipe.ini";
  const fs::path device = folder_.path() / "device.ini";
  fs::create_directory(folder);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // Reading the link's target /dev/zero would never end, so returning NotAFile without reading is
  // what keeps this loop from hanging.
  fs::create_symlink("/dev/zero", device);
  for (const fs::path& path : {folder, pipe, device}) {
    const StoredFile read = read_stored_file(path);
    EXPECT_EQ(read.status, ReadStatus::NotAFile) << path;
    EXPECT_TRUE(read.bytes.empty()) << path;
    EXPECT_EQ(read_whole_file(path), std::nullopt) << path;
  }
}

class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(StoredFileTest, NewFilesFollowTheUmaskReplacedOnesKeepTheirMode) {
  struct Case {
    mode_t umask;
    mode_t expected;
  };
  // Each expected mode is 0666 with the umask bits cleared, for example 0666 & ~027 = 0640.
  for (const Case& c : {Case{022, 0644}, Case{027, 0640}, Case{077, 0600}, Case{002, 0664}}) {
    const fs::path fresh = folder_.path() / ("fresh" + std::to_string(c.umask));
    {
      Umask mask(c.umask);
      ASSERT_TRUE(replace_file_atomically(fresh, "x"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected) << "umask " << std::oct << c.umask;
  }
  ASSERT_TRUE(replace_file_atomically(file(), "old"));
  // The existing file is set to 0640 and the umask is then tightened to 077. The replacement must
  // carry 0640 rather than the 0600 a new file would get.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Umask mask(077);
  ASSERT_TRUE(replace_file_atomically(file(), "new"));
  EXPECT_EQ(fs::status(file()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(StoredFileTest, ASymlinkAtThePathIsReplacedNotFollowed) {
  const fs::path elsewhere = folder_.path() / "elsewhere";
  ASSERT_TRUE(replace_file_atomically(elsewhere, "untouched"));
  fs::create_symlink(elsewhere, file());
  ASSERT_TRUE(replace_file_atomically(file(), "picture"));
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(read_whole_file(file()), "picture");
  EXPECT_EQ(read_whole_file(elsewhere), "untouched");
}

TEST_F(StoredFileTest, StaleTemporaryFilesOfOurNamingAreRemoved) {
  // Each name is a leading dot, a target name, .tmp- and exactly six letters or digits.
  const std::set<std::string> ours = {".reply.ini.tmp-Ab3xYz", ".vxset.ini.tmp-000000",
                                      ".qq.ini.tmp-zzzzzz"};
  // Each name breaks the pattern in one way: no leading dot, no .tmp- part, too few characters, a
  // dot among the six, or one character too many.
  const std::set<std::string> others = {"reply.ini",         ".hidden",
                                        "reply.ini.tmp-Ab3xYz", ".reply.ini.tmp-abc",
                                        ".reply.ini.tmp-ab.cde", ".reply.ini.tmp-Ab3xYz1"};
  for (const auto& name : ours) novrel::testing::write_bytes(folder_.path() / name, std::string(4096, 'x'));
  for (const auto& name : others) novrel::testing::write_bytes(folder_.path() / name, "keep");
  fs::create_directory(folder_.path() / ".group.ini.tmp-folder");  // not a file: kept
  EXPECT_EQ(remove_stale_temporary_files(folder_.path()), ours.size());
  std::set<std::string> left;
  for (const auto& item : fs::directory_iterator(folder_.path())) {
    left.insert(item.path().filename().string());
  }
  std::set<std::string> expected = others;
  expected.insert(".group.ini.tmp-folder");
  EXPECT_EQ(left, expected);
  // The names the writer makes are the ones removed.
  EXPECT_TRUE(is_temporary_file_name(".reply.ini.tmp-Ab3xYz"));
  EXPECT_FALSE(is_temporary_file_name("reply.ini"));
}

TEST_F(StoredFileTest, FolderAcceptsFilesOnlyWhereAFileCanBeStored) {
  EXPECT_TRUE(folder_accepts_files(folder_.path()));
  EXPECT_EQ(entries_in_folder(), 0u);  // the probe leaves nothing behind
  EXPECT_FALSE(folder_accepts_files(folder_.path() / "missing"));
  {
    // A zero file size limit makes any write fail, so the probe must report false and still remove
    // its attempt.
    FileSizeLimit limit(0);  // a full disk: nothing can be written
    ASSERT_TRUE(limit.applied());
    EXPECT_FALSE(folder_accepts_files(folder_.path()));
  }
  EXPECT_EQ(entries_in_folder(), 0u);
  // Root bypasses directory permissions, so the read-only case runs only for other users. Full
  // rights are restored afterwards so the scratch folder can be removed.
  if (::geteuid() != 0) {
    fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(folder_accepts_files(folder_.path()));
    fs::permissions(folder_.path(), fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace novrel
