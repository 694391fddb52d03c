// Reading the history as the history window shows it: pages of rows, newest first, each row
// with the answers to it beneath, and the whole of a search as one CSV file. Plain functions on
// a reader's connection; they run on whichever thread holds that connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/history/history_store.h"

namespace novrel {

// One row of a page and the rows that answer it, oldest first.
struct HistoryThread {
  StoredHistoryRow row;
  std::vector<StoredHistoryRow> answers;
};

struct HistoryPage {
  std::vector<HistoryThread> threads;
  // The `before_id` of the next page; 0 when this page was the last.
  std::uint64_t next_before_id = 0;
};

// The page of `query` (its `limit` rows at most, from `before_id` on). An answer whose question
// the query finds too is shown under that question, so paging on gives every row once; an
// answer whose question the query does not find stands on its own.
HistoryPage read_history_page(const HistoryStore& store, HistoryQuery query);

// Every row `query` finds, page by page from its start, as UTF-8 CSV with a byte order mark (so
// spreadsheet programs read it as UTF-8): the header, then each row followed by its answers.
std::string history_csv_export(const HistoryStore& store, HistoryQuery query);

// "history-20261217-130501.csv": the export's file name for a local time.
std::string history_export_name(std::int64_t time_ms);

}  // namespace novrel
