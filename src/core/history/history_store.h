// The history database: data/history.sqlite in the working folder, one row per event, texts in
// UTF-8, an FTS5 trigram index over the texts for substring search. WAL mode: readers (the
// history window, `novrel-qq history`) run beside the one writer.
//
// One HistoryStore is one connection, used by one thread at a time (the writer thread owns its
// own; every reader opens another).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace novrel {

// A stored row; every text UTF-8.
struct StoredHistoryRow {
  std::uint64_t id = 0;
  std::int64_t time_ms = 0;  // UTC epoch milliseconds
  std::string network;
  std::string direction;  // history_direction_name()
  std::string category;
  std::string contact;
  std::string nick;
  std::string group_number;
  std::string text;
  std::uint64_t answers = 0;  // 0: answers nothing
};

// Which rows a search wants, newest first. Empty texts and zero numbers filter nothing.
struct HistoryQuery {
  std::string search;  // UTF-8 substring of the text (ASCII letters in either case)
  std::string contact;
  std::string group_number;
  std::string direction;
  std::int64_t since_ms = 0;  // rows at or after
  std::int64_t until_ms = 0;  // rows before
  std::uint64_t before_id = 0;  // paging: rows older than this one
  int limit = 100;
  // Leaves out the answers whose question this query finds too (they belong under it).
  bool answers_under_questions = false;
};

// What a failed write means for the writer.
enum class HistoryFault {
  kNone,
  kCorrupt,     // the file is damaged or not a database: move it aside
  kUnwritable,  // full disk, read-only file or folder, locked: keep the rows, retry later
};

class HistoryStore {
 public:
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Opens the database, creating it and its tables when missing. Nothing on failure, with the
  // reason in `error` and its kind in `fault`.
  static std::unique_ptr<HistoryStore> open(const std::filesystem::path& file, std::string& error,
                                            HistoryFault& fault);
  // For searching only; never creates the file.
  static std::unique_ptr<HistoryStore> open_for_reading(const std::filesystem::path& file,
                                                        std::string& error);

  // Moves a damaged database (with its -wal and -shm files) aside as
  // "history-corrupt-YYYYMMDD-HHMMSS.sqlite" beside it; the new name, or empty on failure.
  static std::filesystem::path move_aside(const std::filesystem::path& file);

  // Stores the rows (their ids given) in one transaction; all or none.
  HistoryFault insert(const std::vector<StoredHistoryRow>& rows, std::string& error);
  std::vector<StoredHistoryRow> search(const HistoryQuery& query) const;
  // The rows that answer any of `ids`, oldest first.
  std::vector<StoredHistoryRow> answers_to(const std::vector<std::uint64_t>& ids) const;
  std::uint64_t max_id() const;
  std::int64_t count() const;
  // Deletes the rows older than `older_than_ms` and, beyond the newest `max_rows` (0: no
  // limit), the oldest; in chunks, so a writer's transaction never grows large. Rows deleted.
  std::int64_t prune(std::int64_t older_than_ms, std::int64_t max_rows);

 private:
  explicit HistoryStore(sqlite3* db) : db_(db) {}
  bool exec(const char* sql, std::string& error);

  sqlite3* db_;
};

}  // namespace novrel
