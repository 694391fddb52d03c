/*
 * Tests FolderPictures, which keeps pictures as files in one folder. upload_picture copies a
 * chosen file in under a name not yet taken and tells the observer. rows lists the picture files
 * in send order, each with a send code, and fetch_preview reads a file's bytes only from inside
 * that folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/onebot/onebot_pictures.h"
#include "support/temp_folder.h"

namespace novrel::onebot {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

class CountingObserver final : public CoreObserver {
 public:
  void picture_list_changed() override { ++changes; }
  int changes = 0;
};

TEST(FolderPicturesTest, AddsByCopyingInUnderAFreeNameAndListsInSendOrder) {
  TempFolder root;
  const std::filesystem::path folder = root.path() / kPictureFolder;  // not there yet
  const std::filesystem::path chosen = root.path() / "cat.png";
  write_bytes(chosen, "first");
  CountingObserver observer;
  FolderPictures pictures(folder, &observer);
  EXPECT_TRUE(pictures.rows().empty());

  ASSERT_EQ(pictures.upload_picture(chosen), UploadResult::kUploaded);
  write_bytes(chosen, "second");
  ASSERT_EQ(pictures.upload_picture(chosen), UploadResult::kUploaded);
  EXPECT_EQ(observer.changes, 2);
  // The first copy is never written over; the chosen file stays where it was.
  EXPECT_EQ(read_bytes(folder / "cat.png"), "first");
  EXPECT_EQ(read_bytes(folder / "cat(2).png"), "second");
  EXPECT_EQ(read_bytes(chosen), "second");

  write_bytes(folder / "a.JPG", "jpeg");
  write_bytes(folder / "notes.txt", "not a picture");
  const std::vector<PictureRow> rows = pictures.rows();
  // The .txt file is left out and the upper-case extension counts. Names sort so that "cat(2).png"
  // precedes "cat.png", and the third row's send code is [pic3].
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "a.JPG");
  EXPECT_EQ(rows[1].name, "cat(2).png");
  EXPECT_EQ(rows[2].send_code, "[pic3]");
  EXPECT_EQ(pictures.fetch_preview("a.JPG"), "jpeg");
}

TEST(FolderPicturesTest, RefusesWhatIsNoPictureAndReadsNothingOutsideTheFolder) {
  TempFolder root;
  const std::filesystem::path folder = root.path() / kPictureFolder;
  write_bytes(root.path() / "secret.png", "secret");
  write_bytes(root.path() / "notes.txt", "text");
  FolderPictures pictures(folder);
  // A missing file and a file that is no picture give the same result and add nothing to the list.
  EXPECT_EQ(pictures.upload_picture(root.path() / "missing.png"), UploadResult::kUnreadableFile);
  EXPECT_EQ(pictures.upload_picture(root.path() / "notes.txt"), UploadResult::kUnreadableFile);
  EXPECT_TRUE(pictures.rows().empty());
  // fetch_preview gives an empty result for a name leaving the folder, an empty name, a parent
  // reference or an absolute path.
  for (const char* name : {"../secret.png", "", "..", "/etc/passwd"}) {
    EXPECT_EQ(pictures.fetch_preview(name), "") << name;
  }
}

}  // namespace
}  // namespace novrel::onebot
