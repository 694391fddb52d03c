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

  bool operator==(const WordPair&) const = default;
};

// The reply file's bytes as pairs: records split on "\r\n\r\n", lines on "\r\n" (both only at
// GBK character boundaries); a record of n >= 2 lines gives (line 1, line k) for k = 2..n.
std::vector<WordPair> parse_word_pairs(std::string_view bytes);
// The reply file's bytes for pairs: keyword "\r\n" reply, records joined by "\r\n\r\n".
std::string format_word_pairs(const std::vector<WordPair>& pairs);

class WordDatabase {
 public:
  explicit WordDatabase(std::filesystem::path file, CoreObserver* observer = nullptr);
  ~WordDatabase();
  WordDatabase(const WordDatabase&) = delete;
  WordDatabase& operator=(const WordDatabase&) = delete;

  // Replaces both copies with the file's pairs (a missing file gives none). A file that exists
  // but cannot be read returns false and changes nothing.
  bool load_word_database();
  // Writes the editable copy whole and atomically, rebuilds the lookup copy, clears
  // unsaved_learning. On a failed write returns false and changes nothing.
  bool save_word_database();

  // The reply for a message: longest keyword in GBK bytes, a random choice among equals,
  // else `default_reply` (may be empty).
  std::string find_reply(std::string_view message, std::string_view default_reply) const;
  // Every reply find_reply may choose from for `message` (pair order), without the default.
  std::vector<std::string> reply_candidates(std::string_view message) const;

  // The learning reply ("学习成功！对我说...试试！") or "" when the message teaches nothing.
  std::string learn_from_message(std::string_view message);
  // Appends to both copies and sets unsaved_learning. False (nothing learned) when the
  // question or answer is empty, holds a CR or LF, or ends in half a GBK character: any of
  // these would not come back whole from the file.
  bool learn_pair(const std::string& question, const std::string& answer);
  bool unsaved_learning() const;

  // The editable copy (the editor's list). Learning only appends rows, so a row number stays
  // valid until the editor itself removes rows or replaces the list.
  std::vector<WordPair> editor_rows() const;
  void set_editor_rows(std::vector<WordPair> rows);
  std::size_t editor_row_count() const;
  WordPair editor_row(std::size_t row) const;  // empty pair when out of range
  void add_editor_row(WordPair pair);
  bool set_editor_row(std::size_t row, WordPair pair);  // false when out of range
  bool remove_editor_row(std::size_t row);              // false when out of range

  std::size_t size() const;  // pairs in the lookup copy
  const std::filesystem::path& file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace novrel
