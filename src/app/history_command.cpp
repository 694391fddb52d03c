/*
 * Opens the history database of the working folder (or the current folder) for reading, copies the
 * filter options into a query, and prints each matching row as a text or JSON line.
 */
#include "app/history_command.h"

#include <filesystem>
#include <ostream>

#include "core/history/history_format.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"

namespace novrel {

int run_history_command(const HistoryOptions& options, std::ostream& out, std::ostream& err) {
  const std::filesystem::path folder =
      options.workdir.empty() ? std::filesystem::current_path() : options.workdir;
  std::string error;
  const auto store = HistoryStore::open_for_reading(history_file(folder), error);
  if (!store) {
    err << "novrel-qq history: " << error << std::endl;
    // If the database cannot be opened, the command exits with status 1 after printing the store's
    // error text.
    return 1;
  }
  HistoryQuery query;
  query.search = options.search;
  query.contact = options.contact;
  query.group_number = options.group;
  query.since_ms = options.since_ms;
  query.limit = options.limit;
  for (const StoredHistoryRow& row : store->search(query)) {
    out << (options.json ? history_json_line(row) : history_text_line(row)) << '\n';
  }
  out.flush();
  return 0;
}

}  // namespace novrel
