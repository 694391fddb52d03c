#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "core/common/stored_file.h"
#include "core/settings/settings_test_support.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

class StoredFileTest : public ::testing::Test {
 protected:
  fs::path file() const { return folder_.path() / "group.ini"; }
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
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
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

}  // namespace
}  // namespace novrel
