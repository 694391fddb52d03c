// How history rows are shown outside the windows: one line of text, one JSON object, or CSV,
// all UTF-8, with times in local time. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/history/history_store.h"

namespace novrel {

// "2026-12-17 13:05:01": an epoch time in milliseconds as local time.
std::string history_local_time(std::int64_t time_ms);
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]" in local time to epoch milliseconds.
std::optional<std::int64_t> parse_history_date(std::string_view text);

// "#12 2026-12-17 13:05:01 answer 好友 10001 (nick) group 9000 answers #11: text", with line
// breaks, tabs, backslashes and other control characters of the texts escaped, so that one
// row is always one line.
std::string history_text_line(const StoredHistoryRow& row);
// One JSON object (no line break) with every field; a text that is not UTF-8 is repaired.
std::string history_json_line(const StoredHistoryRow& row);

// The CSV header and one record (RFC 4180: fields with commas, quotes or line breaks quoted,
// quotes doubled; CR LF at the end). A field that a spreadsheet would run as a formula
// (starting with =, +, - or @) gets a leading apostrophe.
std::string history_csv_header();
std::string history_csv_record(const StoredHistoryRow& row);

}  // namespace novrel
