/*
 * Keeps history rows in an SQLite database with an external-content FTS5 trigram index on their
 * texts. open() creates the schema, and the writer batches rows through insert(), which fills the
 * table and the index in one transaction. search(), answers_to() and prune() read and trim the
 * data on any connection. All SQL runs through Statement, which binds parameters in order, and
 * errors become HistoryFault values through fault_of.
 */
#include "core/history/history_store.h"

#include <sqlite3.h>

#include <ctime>
#include <system_error>
#include <utility>
#include <variant>

namespace novrel {
namespace {

// history_text holds only the index (content='history'). insert() writes it itself, so no insert
// trigger may exist, and the delete trigger removes a row's terms when prune deletes it.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS history(
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  network TEXT NOT NULL,
  direction TEXT NOT NULL,
  category TEXT NOT NULL,
  contact TEXT NOT NULL,
  nick TEXT NOT NULL,
  group_number TEXT NOT NULL,
  text TEXT NOT NULL,
  answers INTEGER
);
CREATE INDEX IF NOT EXISTS history_time ON history(time_ms);
CREATE INDEX IF NOT EXISTS history_contact ON history(contact, id);
CREATE INDEX IF NOT EXISTS history_group ON history(group_number, id);
CREATE INDEX IF NOT EXISTS history_answers ON history(answers) WHERE answers IS NOT NULL;
CREATE VIRTUAL TABLE IF NOT EXISTS history_text USING fts5(
  text, content='history', content_rowid='id', tokenize='trigram');
DROP TRIGGER IF EXISTS history_text_insert;
CREATE TRIGGER IF NOT EXISTS history_text_delete AFTER DELETE ON history BEGIN
  INSERT INTO history_text(history_text, rowid, text) VALUES ('delete', old.id, old.text);
END;
)sql";

// Statement::row reads these by position, 0 to 9, so the two must change together.
constexpr const char* kColumns =
    "h.id, h.time_ms, h.network, h.direction, h.category, h.contact, h.nick, h.group_number, "
    "h.text, h.answers";

// Masks to the primary result code. Anything but success, corruption or not-a-database counts as
// unwritable, including a constraint failure from a duplicate id.
HistoryFault fault_of(int code) {
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return HistoryFault::kNone;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return HistoryFault::kCorrupt;
    default:
      return HistoryFault::kUnwritable;
  }
}

// One prepared statement; parameters are always bound, never spliced into the SQL.
class Statement {
 public:
  // When the prepare fails, stmt_ stays null and ok() is false; code_ keeps the reason for
  // fault_of.
  Statement(sqlite3* db, const std::string& sql) {
    code_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  int code() const { return code_; }

  // Each bind takes the next parameter number, starting at 1, so calls must follow the order of
  // the ? in the SQL. SQLITE_TRANSIENT makes SQLite copy the text.
  void bind(const std::string& text) {
    sqlite3_bind_text(stmt_, ++next_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(std::int64_t number) { sqlite3_bind_int64(stmt_, ++next_, number); }
  void bind_null() { sqlite3_bind_null(stmt_, ++next_); }

  int step() { return code_ = sqlite3_step(stmt_); }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    next_ = 0;
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  // Read as a blob so the stored bytes come back unconverted; NULL gives an empty string.
  std::string text(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
  }

  StoredHistoryRow row() const {
    StoredHistoryRow row;
    row.id = static_cast<std::uint64_t>(integer(0));
    row.time_ms = integer(1);
    row.network = text(2);
    row.direction = text(3);
    row.category = text(4);
    row.contact = text(5);
    row.nick = text(6);
    row.group_number = text(7);
    row.text = text(8);
    // A NULL answers column reads as 0, the struct's value for answering nothing.
    row.answers = static_cast<std::uint64_t>(integer(9));
    return row;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
  int next_ = 0;
};

std::size_t utf8_characters(const std::string& text) {
  std::size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "好友" is 6 bytes but 2
  // characters.
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

// The search text as one FTS5 phrase: inside double quotes, quotes doubled.
std::string fts_phrase(const std::string& text) {
  std::string phrase = "\"";
  for (char c : text) {
    // Doubling keeps a quote in the text literal and the whole text one phrase, so FTS5 operators
    // in it mean nothing: ab"c gives "ab""c".
    if (c == '"') phrase += '"';
    phrase += c;
  }
  return phrase + "\"";
}

// The search text as a LIKE pattern matching it anywhere, with \ escaping the wildcards.
std::string like_pattern(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    // 50% gives %50\%%, so a wildcard in the text matches only itself.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  return buffer;
}

sqlite3* open_connection(const std::filesystem::path& file, int flags, std::string& error,
                         int& code) {
  sqlite3* db = nullptr;
  // sqlite3_open_v2 can hand back a handle even on failure. Its message says more than the bare
  // code, and the handle must still be closed.
  code = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    sqlite3_close(db);
    return nullptr;
  }
  // Primary codes only. A lock held by another connection is waited for up to 5 seconds before
  // SQLITE_BUSY.
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, 5000);
  return db;
}

}  // namespace

HistoryStore::~HistoryStore() {
  sqlite3_close(db_);
}

bool HistoryStore::exec(const char* sql, std::string& error) {
  char* message = nullptr;
  // sqlite3_exec runs every statement of `sql` in turn and stops at the first error; its message
  // is allocated by SQLite and freed here.
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    error = message ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    return false;
  }
  return true;
}

std::unique_ptr<HistoryStore> HistoryStore::open(const std::filesystem::path& file,
                                                 std::string& error, HistoryFault& fault) {
  int code = SQLITE_OK;
  sqlite3* db = open_connection(
      file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, error, code);
  fault = fault_of(code);
  if (!db) return nullptr;
  std::unique_ptr<HistoryStore> store(new HistoryStore(db));
  // The first statements read the header: a file that is not a database fails here.
  const char* setup =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;";
  // SELECT max(id) touches the history table, so a file that opens but is damaged fails here
  // rather than on the first insert.
  if (!store->exec(setup, error) || !store->exec(kSchema, error) ||
      !store->exec("SELECT max(id) FROM history", error)) {
    fault = fault_of(sqlite3_errcode(db));
    // An error that left no SQLite code still counts as a failure. Returning destroys the store,
    // which closes the connection.
    if (fault == HistoryFault::kNone) fault = HistoryFault::kUnwritable;
    return nullptr;
  }
  fault = HistoryFault::kNone;
  return store;
}

std::unique_ptr<HistoryStore> HistoryStore::open_for_reading(const std::filesystem::path& file,
                                                             std::string& error) {
  std::error_code ignored;
  // Checked first because the open below must not create a file; a failed check counts as missing.
  if (!std::filesystem::exists(file, ignored)) {
    error = "no history at " + file.string();
    return nullptr;
  }
  int code = SQLITE_OK;
  // Read-write without create: a reader of a WAL database must be able to use its -shm file.
  sqlite3* db = open_connection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, error, code);
  // A read-only file or folder refuses read-write, and the read-only retry still lets a search
  // run.
  if (!db) db = open_connection(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, error, code);
  if (!db) return nullptr;
  std::unique_ptr<HistoryStore> store(new HistoryStore(db));
  if (!store->exec("SELECT max(id) FROM history", error)) return nullptr;
  return store;
}

std::filesystem::path HistoryStore::move_aside(const std::filesystem::path& file) {
  // One stamp serves all attempts: the first name is plain, and later ones add -1 up to -99. Once
  // 100 names are taken, the result is empty.
  const std::string stamp = local_stamp();
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "history-corrupt-" + stamp;
    if (attempt > 0) name += "-" + std::to_string(attempt);
    const std::filesystem::path target = file.parent_path() / (name + ".sqlite");
    if (std::filesystem::exists(target, error)) continue;
    std::filesystem::rename(file, target, error);
    // The database itself must move. Its -wal and -shm files follow where they can, and a failure
    // there is ignored.
    if (error) return {};
    for (const char* suffix : {"-wal", "-shm"}) {
      std::filesystem::path side = file;
      side += suffix;
      std::filesystem::path moved = target;
      moved += suffix;
      std::error_code ignored;
      if (std::filesystem::exists(side, ignored)) std::filesystem::rename(side, moved, ignored);
    }
    return target;
  }
  return {};
}

HistoryFault HistoryStore::insert(const std::vector<StoredHistoryRow>& rows, std::string& error) {
  if (rows.empty()) return HistoryFault::kNone;
  // Keeps SQLite's message, rolls back when a transaction is open, and never reports a failure as
  // kNone.
  auto fail = [&](int code) {
    error = sqlite3_errmsg(db_);
    const HistoryFault fault = fault_of(code);
    std::string ignored;
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK", ignored);
    return fault == HistoryFault::kNone ? HistoryFault::kUnwritable : fault;
  };
  // IMMEDIATE takes the write lock at once, so a busy database fails here, before any row is
  // written.
  if (!exec("BEGIN IMMEDIATE", error)) return fail(sqlite3_errcode(db_));
  Statement statement(db_,
                      "INSERT INTO history(id, time_ms, network, direction, category, contact, "
                      "nick, group_number, text, answers) VALUES (?,?,?,?,?,?,?,?,?,?)");
  // The index is filled by statements of its own, not by a trigger: FTS5 writes its pending
  // terms out at every savepoint, and a trigger opens one for every row.
  Statement indexing(db_, "INSERT INTO history_text(rowid, text) VALUES (?,?)");
  if (!statement.ok()) return fail(statement.code());
  if (!indexing.ok()) return fail(indexing.code());
  for (const StoredHistoryRow& row : rows) {
    statement.bind(static_cast<std::int64_t>(row.id));
    statement.bind(row.time_ms);
    statement.bind(row.network);
    statement.bind(row.direction);
    statement.bind(row.category);
    statement.bind(row.contact);
    statement.bind(row.nick);
    statement.bind(row.group_number);
    statement.bind(row.text);
    // 0 is stored as NULL, so the partial index and the answers IS NOT NULL tests see only real
    // answers.
    if (row.answers) {
      statement.bind(static_cast<std::int64_t>(row.answers));
    } else {
      statement.bind_null();
    }
    if (statement.step() != SQLITE_DONE) return fail(statement.code());
    statement.reset();
    indexing.bind(static_cast<std::int64_t>(row.id));
    indexing.bind(row.text);
    // The index entry gets the row's own id, which the join in search and the delete trigger rely
    // on.
    if (indexing.step() != SQLITE_DONE) return fail(indexing.code());
    indexing.reset();
  }
  if (!exec("COMMIT", error)) return fail(sqlite3_errcode(db_));
  return HistoryFault::kNone;
}

namespace {

// The WHERE conditions of a query on one alias of the history table, with the values to bind
// in the order of their placeholders.
struct Conditions {
  std::string sql;
  std::vector<std::variant<std::string, std::int64_t>> values;

  void add(const std::string& condition) { sql += " AND " + condition; }
  template <class Value>
  void add(const std::string& condition, Value value) {
    add(condition);
    values.emplace_back(std::move(value));
  }
};

// Every filter of `query` but the search text and the page, on alias `h`.
void add_filters(Conditions& where, const HistoryQuery& query, const std::string& h) {
  // since_ms is inclusive and until_ms exclusive; a zero value means no filter, so time 0 itself
  // cannot be filtered on.
  if (!query.contact.empty()) where.add(h + ".contact = ?", query.contact);
  if (!query.group_number.empty()) where.add(h + ".group_number = ?", query.group_number);
  if (!query.direction.empty()) where.add(h + ".direction = ?", query.direction);
  if (query.since_ms) where.add(h + ".time_ms >= ?", query.since_ms);
  if (query.until_ms) where.add(h + ".time_ms < ?", query.until_ms);
}

}  // namespace

std::vector<StoredHistoryRow> HistoryStore::search(const HistoryQuery& query) const {
  // The trigram index finds substrings of three characters or more; shorter ones are looked
  // for row by row, newest first, which stops as soon as the page is full.
  const bool indexed = utf8_characters(query.search) >= 3;
  std::string sql = std::string("SELECT ") + kColumns;
  std::string order;
  Conditions where;
  // The phrase is bound first, before any condition, to match the MATCH ? that opens the WHERE.
  // Paging goes by rowid, which equals h.id.
  if (indexed) {
    sql +=
        " FROM history_text JOIN history h ON h.id = history_text.rowid"
        " WHERE history_text MATCH ?";
    where.values.emplace_back(fts_phrase(query.search));
    order = " ORDER BY history_text.rowid DESC";
    if (query.before_id) {
      where.add("history_text.rowid < ?", static_cast<std::int64_t>(query.before_id));
    }
  } else {
    sql += " FROM history h WHERE 1";
    if (!query.search.empty()) where.add("h.text LIKE ? ESCAPE '\\'", like_pattern(query.search));
    order = " ORDER BY h.id DESC";
    if (query.before_id) where.add("h.id < ?", static_cast<std::int64_t>(query.before_id));
  }
  add_filters(where, query, "h");
  // The subquery applies the same filters and search to the question q. Only before_id is left
  // out, so a question on an older page still holds its answer back.
  if (query.answers_under_questions) {
    // An answer whose question the same query finds is left to come with its question.
    Conditions question;
    add_filters(question, query, "q");
    if (indexed) {
      question.add(
          "EXISTS (SELECT 1 FROM history_text WHERE history_text MATCH ?"
          " AND history_text.rowid = q.id)",
          fts_phrase(query.search));
    } else if (!query.search.empty()) {
      question.add("q.text LIKE ? ESCAPE '\\'", like_pattern(query.search));
    }
    where.sql +=
        " AND NOT (h.answers IS NOT NULL AND EXISTS (SELECT 1 FROM history q"
        " WHERE q.id = h.answers" +
        question.sql + "))";
    // The question's values go after the row's own, matching where their placeholders stand in the
    // SQL.
    for (auto& value : question.values) where.values.push_back(std::move(value));
  }
  where.values.emplace_back(static_cast<std::int64_t>(query.limit > 0 ? query.limit : 100));
  // The limit is the last placeholder; a limit of 0 or less means 100.
  sql += where.sql + order + " LIMIT ?";

  Statement statement(db_, sql);
  std::vector<StoredHistoryRow> rows;
  if (!statement.ok()) return rows;
  for (const auto& value : where.values) {
    std::visit([&](const auto& v) { statement.bind(v); }, value);
  }
  while (statement.step() == SQLITE_ROW) rows.push_back(statement.row());
  return rows;
}

std::vector<StoredHistoryRow> HistoryStore::answers_to(
    const std::vector<std::uint64_t>& ids) const {
  std::vector<StoredHistoryRow> rows;
  // One statement, reset per id: rows come grouped in the order of `ids`, oldest first within each
  // group, and empty `ids` gives none.
  Statement statement(
      db_, std::string("SELECT ") + kColumns + " FROM history h WHERE h.answers = ? ORDER BY h.id");
  if (!statement.ok()) return rows;
  for (std::uint64_t id : ids) {
    statement.bind(static_cast<std::int64_t>(id));
    while (statement.step() == SQLITE_ROW) rows.push_back(statement.row());
    statement.reset();
  }
  return rows;
}

std::uint64_t HistoryStore::max_id() const {
  // coalesce turns the NULL of an empty table into 0; an error also gives 0.
  Statement statement(db_, "SELECT coalesce(max(id), 0) FROM history");
  return statement.ok() && statement.step() == SQLITE_ROW
             ? static_cast<std::uint64_t>(statement.integer(0))
             : 0;
}

std::int64_t HistoryStore::count() const {
  Statement statement(db_, "SELECT count(*) FROM history");
  return statement.ok() && statement.step() == SQLITE_ROW ? statement.integer(0) : 0;
}

std::int64_t HistoryStore::prune(std::int64_t older_than_ms, std::int64_t max_rows) {
  constexpr std::int64_t kChunk = 5000;
  std::int64_t deleted = 0;
  // The newest id that must go: the last one older than the cut-off, or the last one beyond
  // the row limit, whichever is newer. Ids grow with time, so one cut serves both.
  std::int64_t cut = 0;
  {
    // The largest id with a time before the cut-off, or 0 when there is none, which deletes
    // nothing by time.
    Statement by_time(db_, "SELECT coalesce(max(id), 0) FROM history WHERE time_ms < ?");
    by_time.bind(older_than_ms);
    if (by_time.ok() && by_time.step() == SQLITE_ROW) cut = by_time.integer(0);
  }
  if (max_rows > 0) {
    // OFFSET max_rows skips the rows to keep: with ids 1 to 10 and max_rows 3 it returns 7, so 1
    // to 7 go and 8 to 10 stay.
    Statement by_count(db_, "SELECT id FROM history ORDER BY id DESC LIMIT 1 OFFSET ?");
    by_count.bind(max_rows);
    if (by_count.ok() && by_count.step() == SQLITE_ROW && by_count.integer(0) > cut) {
      cut = by_count.integer(0);
    }
  }
  if (cut == 0) return 0;
  Statement chunk(db_,
                  "DELETE FROM history WHERE id IN "
                  "(SELECT id FROM history WHERE id <= ? ORDER BY id LIMIT ?)");
  if (!chunk.ok()) return deleted;
  // Each DELETE removes the lowest ids up to cut, at most 5000 of them. A chunk of fewer means
  // nothing is left, and a step error ends the loop with what was deleted so far.
  for (;;) {
    chunk.bind(cut);
    chunk.bind(kChunk);
    if (chunk.step() != SQLITE_DONE) break;
    // sqlite3_changes counts only the history rows, not the index entries the trigger deletes.
    const int changed = sqlite3_changes(db_);
    chunk.reset();
    deleted += changed;
    if (changed < kChunk) break;
  }
  return deleted;
}

}  // namespace novrel
