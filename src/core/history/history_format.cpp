/*
 * Turns stored history rows into text lines, JSON objects and CSV records, and parses typed dates
 * back into epoch milliseconds. Small private readers consume a string_view from its front for the
 * parser, while escaped() and csv_field() guard the text and CSV outputs. Every time goes through
 * the local time zone of the process.
 */
#include "core/history/history_format.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace novrel {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Other control bytes become \xHH, so a byte 0x07 gives "\x07"; bytes from 0x80 up pass
        // through, so UTF-8 stays as it is.
        if (byte < 0x20 || byte == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string csv_field(std::string_view text) {
  std::string field(text);
  // The apostrophe goes in before the quoting check, so it ends up inside any quotes: =a,b gives
  // "'=a,b".
  if (!field.empty() && std::string_view("=+-@").find(field.front()) != std::string_view::npos) {
    field.insert(field.begin(), '\'');
  }
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Takes exactly `digits` ASCII digits from the front and consumes them only on success: "2026"
// with 4 gives 2026, while "12a" with 3 fails.
bool read_number(std::string_view& text, int digits, int& value) {
  if (text.size() < static_cast<std::size_t>(digits)) return false;
  value = 0;
  for (int i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return true;
}

bool read_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::string history_local_time(std::int64_t time_ms) {
  const std::time_t seconds = static_cast<std::time_t>(time_ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

std::optional<std::int64_t> parse_history_date(std::string_view text) {
  std::tm local{};
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!read_number(text, 4, year) || !read_char(text, '-') || !read_number(text, 2, month) ||
      !read_char(text, '-') || !read_number(text, 2, day)) {
    return std::nullopt;
  }
  if (!text.empty()) {
    if (!(read_char(text, ' ') || read_char(text, 'T')) || !read_number(text, 2, hour) ||
        !read_char(text, ':') || !read_number(text, 2, minute)) {
      return std::nullopt;
    }
    if (!text.empty() && (!read_char(text, ':') || !read_number(text, 2, second))) {
      return std::nullopt;
    }
    if (!text.empty()) return std::nullopt;
  }
  // The day is only checked up to 31 here. read_number admits no sign, so hour, minute and second
  // need no lower bounds.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide whether daylight saving time applies at that local time.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  // mktime normalizes impossible dates, so 2026-02-30 becomes 2 March; the changed day of the
  // month rejects it.
  if (seconds == static_cast<std::time_t>(-1) || local.tm_mday != day) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000;
}

std::string history_text_line(const StoredHistoryRow& row) {
  std::string line = "#" + std::to_string(row.id) + " " + history_local_time(row.time_ms) + " " +
                     row.direction + " " + escaped(row.category);
  if (!row.contact.empty()) line += " " + escaped(row.contact);
  if (!row.nick.empty()) line += " (" + escaped(row.nick) + ")";
  if (!row.group_number.empty()) line += " group " + escaped(row.group_number);
  if (row.answers) line += " answers #" + std::to_string(row.answers);
  return line + ": " + escaped(row.text);
}

std::string history_json_line(const StoredHistoryRow& row) {
  // answers is JSON null rather than 0 when the row answers nothing.
  nlohmann::json object = {
      {"id", row.id},
      {"time_ms", row.time_ms},
      {"time", history_local_time(row.time_ms)},
      {"network", row.network},
      {"direction", row.direction},
      {"category", row.category},
      {"contact", row.contact},
      {"nick", row.nick},
      {"group", row.group_number},
      {"text", row.text},
      {"answers", row.answers ? nlohmann::json(row.answers) : nlohmann::json()},
  };
  // Compact output (indent -1), with non-ASCII kept as UTF-8 and invalid UTF-8 replaced instead of
  // throwing.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The column order must stay that of history_csv_record.
std::string history_csv_header() {
  return "id,time,network,direction,category,contact,nick,group,answers,text\r\n";
}

std::string history_csv_record(const StoredHistoryRow& row) {
  // id and time hold only digits and separators, so they skip csv_field; answers is empty for 0.
  std::string record = std::to_string(row.id) + "," + history_local_time(row.time_ms) + "," +
                       csv_field(row.network) + "," + csv_field(row.direction) + "," +
                       csv_field(row.category) + "," + csv_field(row.contact) + "," +
                       csv_field(row.nick) + "," + csv_field(row.group_number) + "," +
                       (row.answers ? std::to_string(row.answers) : std::string()) + "," +
                       csv_field(row.text);
  return record + "\r\n";
}

}  // namespace novrel
