#include "core/onebot/onebot_pictures.h"

#include <algorithm>
#include <system_error>

#include "core/outgoing/picture_table.h"

namespace novrel::onebot {
namespace {

bool is_picture(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  for (const char* known : {".png", ".jpg", ".jpeg", ".gif", ".bmp"}) {
    if (extension == known) return true;
  }
  return false;
}

}  // namespace

std::vector<std::filesystem::path> list_pictures(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> pictures;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && is_picture(it->path())) pictures.push_back(it->path());
  }
  std::sort(pictures.begin(), pictures.end(),
            [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  return pictures;
}

PictureResolver folder_pictures(std::filesystem::path folder) {
  return [folder = std::move(folder)](std::string_view code) -> std::optional<std::string> {
    const std::vector<std::filesystem::path> pictures = list_pictures(folder);
    for (std::size_t n = 0; n < pictures.size(); ++n) {
      if (code != PictureTable::send_code(n + 1)) continue;
      std::error_code error;
      const std::filesystem::path absolute = std::filesystem::absolute(pictures[n], error);
      return (error ? pictures[n] : absolute).string();
    }
    return std::nullopt;
  };
}

}  // namespace novrel::onebot
