// Reading and writing files whole. A write goes to a temporary file in the same folder that
// then replaces the target, so a crash or a full disk never leaves a cut file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace novrel {

enum class ReadStatus { Read, Missing, Failed };

struct StoredFile {
  ReadStatus status = ReadStatus::Missing;
  std::string bytes;  // empty unless Read
};

StoredFile read_stored_file(const std::filesystem::path& path);

// The file's bytes; nothing when it is missing or cannot be read (a folder included).
inline std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  StoredFile file = read_stored_file(path);
  if (file.status != ReadStatus::Read) return std::nullopt;
  return std::move(file.bytes);
}

// Writes `bytes` as the whole content of `path`: first to a temporary file in the same folder,
// flushed to disk, then renamed over `path`. On any failure returns false and leaves the old
// file, if any, as it was.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace novrel
