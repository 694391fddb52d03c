#include "core/text/gbk.h"

namespace novrel {

std::size_t gbk_boundary_at_or_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // A byte outside the lead range always ends its character, so the position after the
  // nearest such byte before `pos` is a boundary; walk forward from there.
  std::size_t at = pos;
  while (at > 0 && is_gbk_lead_byte(text[at - 1])) --at;
  GbkCursor cursor(text, at);
  while (cursor.pos() < pos) cursor.next();
  return cursor.pos();
}

bool ends_in_half_character(std::string_view text) {
  if (text.empty()) return false;
  const std::size_t last = gbk_boundary_at_or_after(text, text.size() - 1);
  return last == text.size() - 1 && is_gbk_lead_byte(text[last]);
}

std::string to_half_width(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (GbkCursor at(text); !at.done(); at.next()) {
    const std::string_view character = at.character();
    if (!at.is_double()) {
      result += character[0];
      continue;
    }
    const auto first = static_cast<unsigned char>(character[0]);
    const auto second = static_cast<unsigned char>(character[1]);
    if (first == 0xA3 && second >= 0xA1 && second <= 0xFE) {
      result += static_cast<char>(second - 0xA1 + 0x21);
    } else if (first == 0xA1 && second == 0xA1) {
      result += ' ';
    } else {
      result.append(character);
    }
  }
  return result;
}

}  // namespace novrel
