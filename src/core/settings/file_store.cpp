/*
 * Reads and writes whole files with POSIX calls, and each descriptor is held by a FileDescriptor
 * that closes it on scope exit. A write goes to a hidden temporary file beside the target, is
 * flushed and closed, and is then renamed over the target; after that the folder itself is
 * flushed.
 */
#include "core/settings/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace novrel {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close_now(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The descriptor is marked closed even when close fails, so the destructor never closes it
  // twice; the return value lets the caller see a late write error that close reports.
  bool close_now() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write only moves the view forward. EINTR retries the write, and a zero count stops
    // the loop instead of spinning.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void sync_folder(const std::filesystem::path& folder) {
  // Flushing the folder makes the rename itself durable; a folder that cannot be opened is
  // skipped.
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  // st_size only sizes the reservation. Reading goes on to end of file, so a file that grows
  // meanwhile is still read whole.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary file sits in the target's own folder so that rename stays on one file system;
  // for "config/vxset.ini" the pattern is "config/.vxset.ini.XXXXXX".
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp rewrites the six X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  const std::filesystem::path temporary(name.data());
  ::fchmod(fd.get(), 0644);
  bool ok = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  // The close result counts as well, and the descriptor is closed before the rename.
  ok = fd.close_now() && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  sync_folder(folder);
  return true;
}

}  // namespace novrel
