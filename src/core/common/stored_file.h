// Reading and writing files whole. A write goes to a temporary file in the same folder that
// then replaces the target, so a crash or a full disk never leaves a cut file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/large_buffer.h"

namespace novrel {

// NotAFile: something other than a regular file (a folder, a pipe, a device) stands at the
// path; it is never opened for reading beyond a look at what it is.
enum class ReadStatus { Read, Missing, Failed, NotAFile };

template <class Bytes>
struct BasicStoredFile {
  ReadStatus status = ReadStatus::Missing;
  Bytes bytes;  // empty unless Read
};
using StoredFile = BasicStoredFile<std::string>;
// For a file that may run to many megabytes (the reply database).
using LargeStoredFile = BasicStoredFile<LargeString>;

StoredFile read_stored_file(const std::filesystem::path& path);
LargeStoredFile read_large_stored_file(const std::filesystem::path& path);

// The file's bytes; nothing when it is missing, cannot be read or is not a regular file.
inline std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  StoredFile file = read_stored_file(path);
  if (file.status != ReadStatus::Read) return std::nullopt;
  return std::move(file.bytes);
}

// Writes `bytes` as the whole content of `path`: first to a temporary file in the same folder
// (named "." + file name + ".tmp-" + six characters), flushed to disk, then renamed over
// `path`. A replaced file keeps its permissions; a new one gets 0666 less the umask. A symlink
// at `path` is replaced, not followed. On any failure returns false and leaves the old file,
// if any, as it was.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for a secret: the file is 0600 from the moment it is created (the temporary file
// too), whatever the old file's permissions were.
bool replace_private_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Whether `name` is one of the temporary names replace_file_atomically makes.
bool is_temporary_file_name(std::string_view name);
// Removes the temporary files a write cut short (a kill during a save) left in `folder`;
// returns how many went. Run at start, before anything writes there.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder);

// Whether a file can be stored in `folder` now: writes, flushes and removes a small
// temporary file (catches a read-only folder as well as a full disk).
bool folder_accepts_files(const std::filesystem::path& folder);

}  // namespace novrel
