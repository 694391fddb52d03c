// The text of config/group.ini: records separated by "\r\n\r\n", each holding the fields
// group, members and reason separated by "\r\n".
#pragma once

#include <string>
#include <string_view>

#include "core/settings/robot_settings.h"

namespace novrel {

// Rows in file order: a record of three fields as it stands, of two fields with an empty
// reason; records of any other field count are dropped.
GroupAdminTable parse_group_admin_file(std::string_view text);

// Every row with all three fields, an empty cell written as " ". A line break inside a cell
// is written as a space so that it cannot split the record on the next load.
std::string format_group_admin_file(const GroupAdminTable& rows);

}  // namespace novrel
