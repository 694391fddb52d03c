#include "core/common/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace novrel {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporarySuffix = 6;
constexpr std::string_view kSuffixCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string random_suffix() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kSuffixCharacters.size() - 1);
  std::string suffix;
  for (std::size_t i = 0; i < kTemporarySuffix; ++i)
    suffix.push_back(kSuffixCharacters[pick(generator)]);
  return suffix;
}

// Creates a fresh temporary file for `path` in `folder`, `mode` less the umask (the kernel
// applies it). Returns the descriptor, or -1.
int create_temporary(const std::filesystem::path& folder, const std::filesystem::path& path,
                     std::string& temp, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".";
    name.append(path.filename().string());
    name.append(kTemporaryMark);
    name.append(random_suffix());
    temp = (folder / name).string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

template <class Bytes>
BasicStoredFile<Bytes> read_file_into(const std::filesystem::path& path) {
  BasicStoredFile<Bytes> result;
  // Non-blocking, so that a pipe at the path cannot hold the open; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.status = errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return {ReadStatus::Failed, {}};
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return {ReadStatus::NotAFile, {}};
  }
  if (info.st_size > 0) result.bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return {ReadStatus::Failed, {}};
    }
    if (got == 0) break;
    result.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  result.status = ReadStatus::Read;
  return result;
}

}  // namespace

StoredFile read_stored_file(const std::filesystem::path& path) {
  return read_file_into<std::string>(path);
}

LargeStoredFile read_large_stored_file(const std::filesystem::path& path) {
  return read_file_into<LargeString>(path);
}

namespace {

bool replace_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

  std::string temp;
  const int fd = create_temporary(folder, path, temp, owner_only ? 0600 : 0666);
  if (fd < 0) return false;

  // A replaced regular file keeps its permission bits; a new one keeps what open() gave it.
  // A private file is 0600 whatever the umask or the old file said.
  struct stat old_file {};
  bool ok = true;
  if (owner_only) {
    ok = ::fchmod(fd, 0600) == 0;
  } else if (::lstat(path.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode)) {
    ok = ::fchmod(fd, old_file.st_mode & 07777) == 0;
  }
  ok = ok && write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  sync_folder(folder);
  return true;
}

}  // namespace

bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, bytes, false);
}

bool replace_private_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, bytes, true);
}

bool is_temporary_file_name(std::string_view name) {
  if (name.size() < 2 + kTemporaryMark.size() + kTemporarySuffix || name.front() != '.') {
    return false;
  }
  const std::size_t mark = name.size() - kTemporarySuffix - kTemporaryMark.size();
  if (name.substr(mark, kTemporaryMark.size()) != kTemporaryMark) return false;
  for (char c : name.substr(name.size() - kTemporarySuffix)) {
    if (kSuffixCharacters.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::size_t remove_stale_temporary_files(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t removed = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!is_temporary_file_name(it->path().filename().string())) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    if (std::filesystem::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

bool folder_accepts_files(const std::filesystem::path& folder) {
  std::string temp;
  const int fd = create_temporary(folder, folder / "probe", temp, 0666);
  if (fd < 0) return false;
  bool ok = write_all(fd, "probe") && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ::unlink(temp.c_str());
  return ok;
}

}  // namespace novrel
