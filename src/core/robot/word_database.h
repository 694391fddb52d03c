// The keyword/reply database (config/reply.ini) with its editable copy and learning.
// Lookups go through an index over the keywords, rebuilt on load, save and learn.
// Thread-safe: the poll thread looks up and learns while the UI thread loads, saves, edits.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace novrel {

class CoreObserver;

struct WordPair {
  std::string keyword;
  std::string reply;
};

class WordDatabase {
 public:
  explicit WordDatabase(std::filesystem::path file, CoreObserver* observer = nullptr);
  ~WordDatabase();

  // Replaces both copies with the file's pairs (a missing file gives none).
  void load_word_database();
  // Writes the editable copy whole and atomically, rebuilds the lookup copy, clears
  // unsaved_learning. On a failed write returns false and changes nothing.
  bool save_word_database();

  // The reply for a message: longest keyword in GBK bytes, a random choice among equals,
  // else `default_reply` (may be empty).
  std::string find_reply(std::string_view message, std::string_view default_reply) const;
  // The learning reply ("学习成功！对我说...试试！") or "" when the message teaches nothing.
  std::string learn_from_message(std::string_view message);
  // Appends to both copies and sets unsaved_learning. False (nothing learned) when the
  // question or answer holds a CR or LF.
  bool learn_pair(const std::string& question, const std::string& answer);
  bool unsaved_learning() const;

  // The editable copy (the editor's list).
  std::vector<WordPair> editor_rows() const;
  void set_editor_rows(std::vector<WordPair> rows);

  std::size_t size() const;  // pairs in the lookup copy

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace novrel
