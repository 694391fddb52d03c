/*
 * Lists a local folder's picture files and numbers them from 1 in file-name order. Send codes,
 * window rows and resolved paths all come from list_pictures, read afresh at each call, so they
 * agree with the folder as it is at that moment. folder_pictures turns a send code into a file
 * path for sending. FolderPictures shows the folder as a picture collection, serves previews of
 * its files and copies new pictures in under free names.
 */
#include "core/onebot/onebot_pictures.h"

#include <algorithm>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "core/common/stored_file.h"

#include "core/outgoing/picture_table.h"

namespace novrel::onebot {
namespace {

bool is_picture(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Only ASCII letters are lowered, so "PHOTO.JPG" matches ".jpg".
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
  // An error opening or stepping through the folder ends the walk quietly with what was gathered,
  // so a missing folder gives an empty list.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && is_picture(it->path())) pictures.push_back(it->path());
  }
  // Sorting by file name fixes the numbering: with b.jpg and a.png, a.png is number 1 and b.jpg
  // number 2.
  std::sort(pictures.begin(), pictures.end(),
            [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  return pictures;
}

PictureResolver folder_pictures(std::filesystem::path folder) {
  return [folder = std::move(folder)](std::string_view code) -> std::optional<std::string> {
    // The folder is listed at each resolve, so a code names whichever file is N-th at send time.
    const std::vector<std::filesystem::path> pictures = list_pictures(folder);
    for (std::size_t n = 0; n < pictures.size(); ++n) {
      if (code != PictureTable::send_code(n + 1)) continue;
      std::error_code error;
      const std::filesystem::path absolute = std::filesystem::absolute(pictures[n], error);
      // When no absolute form can be made, the listed path is used as it is.
      return (error ? pictures[n] : absolute).string();
    }
    return std::nullopt;
  };
}

void FolderPictures::load_picture_list() {
  // No list is kept here, so a reload only tells the observer; rows() reads the folder again.
  if (observer_ != nullptr) observer_->picture_list_changed();
}

std::vector<PictureRow> FolderPictures::rows() const {
  std::vector<PictureRow> rows;
  const std::vector<std::filesystem::path> pictures = list_pictures(folder_);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    rows.push_back(
        PictureRow{std::to_string(i + 1), PictureTable::send_code(i + 1),
                   pictures[i].filename().string()});
  }
  return rows;
}

std::string FolderPictures::fetch_preview(const std::string& name) {
  // Only a plain file name of the folder: nothing outside it is ever read.
  const std::filesystem::path file_name(name);
  // A name such as "../x.png" or "sub/x.png" has a parent path and is refused.
  if (name.empty() || file_name.has_parent_path() || name == "." || name == "..") return {};
  return read_whole_file(folder_ / file_name).value_or(std::string());
}

UploadResult FolderPictures::upload_picture(const std::filesystem::path& file) {
  const std::optional<std::string> bytes = read_whole_file(file);
  // The source is read before any name is claimed; an unreadable file or one without a picture
  // extension creates nothing.
  if (!bytes || !is_picture(file)) return UploadResult::kUnreadableFile;
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  const std::string stem = file.stem().string();
  const std::string extension = file.extension().string();
  // O_EXCL claims the name, so a file that appears meanwhile is never written over.
  for (int n = 1; n < 10000; ++n) {
    // For "cat.png" the tries are cat.png, cat(2).png, cat(3).png and so on, up to n = 9999.
    const std::string name = n == 1 ? stem + extension : stem + "(" + std::to_string(n) + ")" + extension;
    const std::filesystem::path target = folder_ / name;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return UploadResult::kUnreadableFile;
    }
    ::close(fd);
    // The empty file made by open holds the name while the content is written; it is removed again
    // if the write fails.
    if (!replace_file_atomically(target, *bytes)) {
      std::filesystem::remove(target, error);
      return UploadResult::kUnreadableFile;
    }
    load_picture_list();
    return UploadResult::kUploaded;
  }
  return UploadResult::kUnreadableFile;
}

}  // namespace novrel::onebot
