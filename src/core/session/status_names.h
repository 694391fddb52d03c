// The seven status names of the channel protocol, chosen by a status selector's index.
#pragma once

#include <string>
#include <string_view>

namespace novrel {

inline constexpr int kOfflineStatusIndex = 6;

// "callme", "online", "away", "busy", "silent", "hidden", "offline" for 0..6; any other
// index (no selection included) gives "online".
std::string status_name(int index);
// The index of a status name (exact, lower case); -1 for an unknown name.
int status_index(std::string_view name);

}  // namespace novrel
