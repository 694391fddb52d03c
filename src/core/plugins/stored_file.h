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

// Writes `bytes` as the whole content of `path` (its folder is created when missing). On any
// failure returns false and leaves the old file, if any, as it was.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace novrel
