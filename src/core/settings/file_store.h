// Whole-file reads and atomic whole-file writes for the robot's stored files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace novrel {

// The file's bytes; nullopt when it is missing or cannot be read as a regular file.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` as the whole file: first to a temporary file in the same folder, flushed to
// disk, then renamed over `path`. On any failure the temporary file is removed, the old file
// (if any) is left as it was, and false is returned.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace novrel
