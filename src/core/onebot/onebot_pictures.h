// The custom pictures of the OneBot network: image files in a local folder (the working
// folder's "pictures"), numbered "[pic1]", "[pic2]", ... in file-name order as the send codes
// of the picture table. Reads the folder at every call; safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/onebot/onebot_message.h"

namespace novrel::onebot {

inline constexpr const char* kPictureFolder = "pictures";

// The picture files of `folder` (.png, .jpg, .jpeg, .gif, .bmp in any letter case), sorted
// by name; empty when the folder is missing.
std::vector<std::filesystem::path> list_pictures(const std::filesystem::path& folder);

// Resolves "[picN]" to the absolute path of the N-th picture of `folder`.
PictureResolver folder_pictures(std::filesystem::path folder);

}  // namespace novrel::onebot
