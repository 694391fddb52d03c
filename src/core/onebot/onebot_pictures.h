// The custom pictures of the OneBot network: image files in a local folder (the working
// folder's "pictures"), numbered "[pic1]", "[pic2]", ... in file-name order as the send codes
// of the picture table. Reads the folder at every call; safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/common/observer.h"
#include "core/onebot/onebot_message.h"
#include "core/outgoing/custom_pictures.h"

namespace novrel::onebot {

inline constexpr const char* kPictureFolder = "pictures";

// The picture files of `folder` (.png, .jpg, .jpeg, .gif, .bmp in any letter case), sorted
// by name; empty when the folder is missing.
std::vector<std::filesystem::path> list_pictures(const std::filesystem::path& folder);

// Resolves "[picN]" to the absolute path of the N-th picture of `folder`.
PictureResolver folder_pictures(std::filesystem::path folder);

// The pictures window's view of the folder: a row per picture file (its file name as the
// name), an added picture copied in under a name no file has yet (never over one).
class FolderPictures final : public PictureCollection {
 public:
  FolderPictures(std::filesystem::path folder, CoreObserver* observer = nullptr)
      : folder_(std::move(folder)), observer_(observer) {}

  void load_picture_list() override;
  std::vector<PictureRow> rows() const override;
  std::string fetch_preview(const std::string& name) override;
  UploadResult upload_picture(const std::filesystem::path& file) override;

 private:
  std::filesystem::path folder_;
  CoreObserver* observer_;
};

}  // namespace novrel::onebot
