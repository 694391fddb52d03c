/*
 * Numbers the server's picture names into send codes and looks a name up by exact send code,
 * publishing each rebuild as one new list.
 */
#include "core/outgoing/picture_table.h"

namespace novrel {

std::string PictureTable::send_code(std::size_t number) {
  return "[pic" + std::to_string(number) + "]";
}

void PictureTable::rebuild(const std::vector<std::string>& names) {
  PictureList list;
  list.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names a, b become [pic1]→a and [pic2]→b.
    list.push_back(PictureEntry{send_code(i + 1), names[i]});
  }
  entries_.publish(std::move(list));
}

std::optional<std::string> PictureTable::picture_for(std::string_view text) const {
  const auto list = entries_.get();
  for (const PictureEntry& entry : *list) {
    if (entry.send_code == text) return entry.name;
  }
  return std::nullopt;
}

}  // namespace novrel
