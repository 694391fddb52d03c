/*
 * Converts the group-administration table to and from its file text, where the record separator is
 * two field separators in a row.
 */
#include "core/settings/group_admin_file.h"

#include "core/text/search.h"

namespace novrel {
namespace {

constexpr std::string_view kRecordSeparator = "\r\n\r\n";
constexpr std::string_view kFieldSeparator = "\r\n";

void append_cell(std::string& out, const std::string& cell) {
  // An empty cell next to a field separator would form "\r\n\r\n" and be read back as a record
  // break, so it is written as a single space, which loading keeps.
  if (cell.empty()) {
    out.push_back(' ');
    return;
  }
  out.append(replace_all(cell, kFieldSeparator, " "));
}

}  // namespace

GroupAdminTable parse_group_admin_file(std::string_view text) {
  GroupAdminTable rows;
  for (const std::string& record : split_text(text, kRecordSeparator)) {
    std::vector<std::string> fields = split_text(record, kFieldSeparator);
    // "1\r\n2\r\n3\r\n\r\n4\r\n5" gives rows {1,2,3} and {4,5,""}.
    if (fields.size() == 3) {
      rows.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2])});
    } else if (fields.size() == 2) {
      rows.push_back({std::move(fields[0]), std::move(fields[1]), std::string()});
    }
  }
  return rows;
}

std::string format_group_admin_file(const GroupAdminTable& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.append(kRecordSeparator);
    append_cell(out, rows[i].group);
    out.append(kFieldSeparator);
    append_cell(out, rows[i].members);
    out.append(kFieldSeparator);
    append_cell(out, rows[i].reason);
  }
  return out;
}

}  // namespace novrel
