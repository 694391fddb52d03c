// The files read at start and written at every accepted login attempt: the saved account
// (config/qq.ini) and the notes ("版本.ini" beside the config folder). Both hold GBK bytes
// with no line end; on reading, the text ends at the first zero byte. The password is never
// written anywhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace novrel {

class WorkingFolder {
 public:
  explicit WorkingFolder(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_dir() const { return root_ / "config"; }
  std::filesystem::path plugin_dir() const { return root_ / "plugin"; }
  std::filesystem::path saved_account_file() const { return config_dir() / "qq.ini"; }
  std::filesystem::path notes_file() const;

  // Creating an existing folder is no error; failures are ignored.
  void create_config_folder() const;
  void create_plugin_folder() const;

  // Empty when the file is missing or unreadable.
  std::string read_saved_account() const;
  std::string read_notes() const;
  // Replace the file whole; failures are not reported.
  void write_saved_account(std::string_view account) const;
  void write_notes(std::string_view notes) const;

 private:
  std::filesystem::path root_;
};

// The whole file as text up to its first zero byte; empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& file);
// Replaces the file with exactly `bytes` (through a temporary file in the same folder).
bool write_text_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace novrel
