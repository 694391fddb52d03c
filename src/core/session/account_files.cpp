/*
 * Reads and writes the working folder's two text files, the saved account and the notes, through
 * the common stored-file helpers.
 */
#include "core/session/account_files.h"

#include <system_error>

#include "core/common/stored_file.h"

namespace novrel {
namespace {

void create_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

}  // namespace

std::filesystem::path WorkingFolder::notes_file() const {
  // A u8 literal is taken as UTF-8, so the file name comes out the same on every platform.
  return root_ / std::filesystem::path(u8"版本.ini");
}

void WorkingFolder::create_config_folder() const {
  create_folder(config_dir());
}
void WorkingFolder::create_plugin_folder() const {
  create_folder(plugin_dir());
}

std::string WorkingFolder::read_saved_account() const {
  return read_text_file(saved_account_file());
}
std::string WorkingFolder::read_notes() const {
  return read_text_file(notes_file());
}

void WorkingFolder::write_saved_account(std::string_view account) const {
  // qq.ini lives in config/, which may not exist yet. The notes file sits in the root, which is
  // not created here.
  create_config_folder();
  write_text_file(saved_account_file(), account);
}
void WorkingFolder::write_notes(std::string_view notes) const {
  write_text_file(notes_file(), notes);
}

std::string read_text_file(const std::filesystem::path& file) {
  // A missing file and an unreadable one both give empty text. For example, the bytes "ab\0cd"
  // read as "ab".
  std::string bytes = read_whole_file(file).value_or(std::string());
  const auto zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

bool write_text_file(const std::filesystem::path& file, std::string_view bytes) {
  return replace_file_atomically(file, bytes);
}

}  // namespace novrel
