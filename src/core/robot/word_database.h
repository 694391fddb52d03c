// The keyword/reply database (config/reply.ini) with its editable copy and learning.
// Lookups go through an index over the keywords, rebuilt on load, save and learn. The pairs are
// held once, packed, and the editable copy refers to them until it is changed.
// Thread-safe: the poll thread looks up and learns while the UI thread loads, saves, edits
// (the headless robot saves on its own thread).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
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

// A cell of the editor on one line: every line break (CR LF, CR or LF) outside a two-byte
// character becomes one space.
std::string one_line_cell(std::string_view text);
// The first row (0-based) whose keyword or reply is empty, if any.
std::optional<std::size_t> first_row_with_empty_cell(const std::vector<WordPair>& rows);

enum class WordSaveStatus {
  Saved,
  LoadFailed,      // the file could not be read at the last load: it is not overwritten
  UnstorableRow,   // `row` would not come back whole: an empty reply, or a line end in it
  WriteFailed,
};

struct WordSaveResult {
  WordSaveStatus status = WordSaveStatus::Saved;
  std::size_t row = 0;  // 0-based, for UnstorableRow

  explicit operator bool() const { return status == WordSaveStatus::Saved; }
};

// What the operator is told about a save that did not happen (GBK); empty for a save that did.
std::string word_save_failure_text(const WordSaveResult& result);
// What the operator is told at start when the file exists but could not be read (GBK).
std::string word_load_failure_text();

class WordDatabase {
 public:
  explicit WordDatabase(std::filesystem::path file, CoreObserver* observer = nullptr);
  ~WordDatabase();
  WordDatabase(const WordDatabase&) = delete;
  WordDatabase& operator=(const WordDatabase&) = delete;

  // Replaces both copies with the file's pairs (a missing file gives none). A file that
  // exists but cannot be read (or a folder or the like in its place) returns false, changes
  // nothing and is remembered (load_failed) until a later load succeeds.
  bool load_word_database();
  // Writes the editable copy whole and atomically, rebuilds the lookup copy, clears
  // unsaved_learning. Refused while load_failed (the file holds pairs this run never saw) and
  // for a row that would not come back whole; on any failure nothing changes. The file is
  // written without holding up learning or lookups.
  WordSaveResult save_word_database();
  bool load_failed() const;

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
  // valid until the editor itself removes rows or replaces the list. Rows put in here have
  // their line breaks turned into spaces (one_line_cell).
  // Until the editor changes a row, the editable copy is the lookup copy itself; the first
  // change takes it apart (row numbers into the pairs, and the changed rows).
  std::vector<WordPair> editor_rows() const;  // a copy of every row
  // The first row (0-based) whose keyword or reply is empty, if any.
  std::optional<std::size_t> first_editor_row_with_empty_cell() const;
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
  WordPair editor_row_locked(std::size_t row) const;

  std::unique_ptr<Impl> impl_;
};

}  // namespace novrel
