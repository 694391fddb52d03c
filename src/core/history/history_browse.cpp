/*
 * Builds the history window's pages and the CSV export on top of HistoryStore. A page is one
 * search with answers held back, then one answers_to call for the page's ids, whose results are
 * hung under their questions. The export repeats this page by page from the newest row until no
 * page is left.
 */
#include "core/history/history_browse.h"

#include <ctime>
#include <utility>

#include "core/history/history_format.h"

namespace novrel {

HistoryPage read_history_page(const HistoryStore& store, HistoryQuery query) {
  if (query.limit <= 0) query.limit = 100;
  query.answers_under_questions = true;
  HistoryPage page;
  std::vector<StoredHistoryRow> rows = store.search(query);
  // A full page may have more rows behind it, so its oldest id starts the next page; when exactly
  // the last rows fill a page, one more empty read follows.
  if (rows.size() == static_cast<std::size_t>(query.limit)) page.next_before_id = rows.back().id;

  std::vector<std::uint64_t> ids;
  ids.reserve(rows.size());
  for (const StoredHistoryRow& row : rows) ids.push_back(row.id);
  std::vector<StoredHistoryRow> answers = store.answers_to(ids);

  page.threads.reserve(rows.size());
  for (StoredHistoryRow& row : rows) page.threads.push_back({std::move(row), {}});
  // Both lists are short (a page); the threads are in id order, newest first.
  for (StoredHistoryRow& answer : answers) {
    for (HistoryThread& thread : page.threads) {
      if (thread.row.id == answer.answers) {
        thread.answers.push_back(std::move(answer));
        break;
      }
    }
  }
  return page;
}

std::string history_csv_export(const HistoryStore& store, HistoryQuery query) {
  std::string csv = "\xEF\xBB\xBF" + history_csv_header();
  // Starts from the newest row whatever page the caller was on. Answers come through answers_to,
  // so they are written whether or not they match the query themselves.
  query.before_id = 0;
  query.limit = 1000;
  for (;;) {
    const HistoryPage page = read_history_page(store, query);
    for (const HistoryThread& thread : page.threads) {
      csv += history_csv_record(thread.row);
      for (const StoredHistoryRow& answer : thread.answers) csv += history_csv_record(answer);
    }
    if (page.next_before_id == 0) break;
    query.before_id = page.next_before_id;
  }
  return csv;
}

std::string history_export_name(std::int64_t time_ms) {
  const std::time_t seconds = static_cast<std::time_t>(time_ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[48];
  std::strftime(buffer, sizeof buffer, "history-%Y%m%d-%H%M%S.csv", &local);
  return buffer;
}

}  // namespace novrel
