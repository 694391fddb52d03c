/*
 * Changes letter case in GBK text by walking it with GbkCursor and altering single-byte characters
 * only; the case-blind comparisons go through matches_at_boundary.
 */
#include "core/text/case.h"

#include "core/text/gbk.h"
#include "core/text/search.h"

namespace novrel {
namespace {

template <char (*fold)(char)>
std::string folded(std::string_view text) {
  std::string out(text);
  for (GbkCursor at(text); !at.done(); at.next()) {
    // out is a copy of the same length, so the cursor's positions in text are valid indexes into
    // it.
    if (!at.is_double()) out[at.pos()] = fold(out[at.pos()]);
  }
  return out;
}

}  // namespace

std::string upper_ascii_letters(std::string_view text) {
  return folded<ascii_upper>(text);
}

std::string lower_ascii_letters(std::string_view text) {
  return folded<ascii_lower>(text);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return matches_at_boundary(text, 0, prefix, true);
}

bool equals_ignoring_case(std::string_view text, std::string_view other) {
  // Equal lengths plus a full prefix match mean that the whole texts match.
  return text.size() == other.size() && starts_with_ignoring_case(text, other);
}

}  // namespace novrel
