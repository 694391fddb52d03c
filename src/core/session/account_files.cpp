#include "core/session/account_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace novrel {
namespace {

void create_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

}  // namespace

std::filesystem::path WorkingFolder::notes_file() const {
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
  create_config_folder();
  write_text_file(saved_account_file(), account);
}
void WorkingFolder::write_notes(std::string_view notes) const {
  write_text_file(notes_file(), notes);
}

std::string read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return {};
  const auto zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

bool write_text_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace novrel
