/*
 * Maps status selector indexes to the channel protocol's status names and back, using one
 * seven-entry table so that both directions agree.
 */
#include "core/session/status_names.h"

#include <array>

namespace novrel {
namespace {

constexpr std::array<std::string_view, 7> kStatusNames = {
    "callme", "online", "away", "busy", "silent", "hidden", "offline",
};

}  // namespace

std::string status_name(int index) {
  // Both -1 (no selection) and 7 give "online".
  if (index < 0 || index >= static_cast<int>(kStatusNames.size())) return "online";
  return std::string(kStatusNames[static_cast<std::size_t>(index)]);
}

int status_index(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace novrel
