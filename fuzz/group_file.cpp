// The group-administration file loader on arbitrary bytes: no crash, and writing the rows
// back and loading them again keeps every row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings/group_admin_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace novrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const GroupAdminTable rows = parse_group_admin_file(text);
  const GroupAdminTable reread = parse_group_admin_file(format_group_admin_file(rows));
  if (reread.size() != rows.size()) std::abort();
  return 0;
}
