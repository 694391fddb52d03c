/*
 * Searches, replaces, splits, cuts and trims GBK byte strings. Every search goes through
 * find_from_boundary, which starts at a known character boundary, advances by whole characters and
 * tests each one with matches_at_boundary; find_text first moves an arbitrary start to a boundary.
 * After a match, callers resume at match plus needle length. That position is a boundary because a
 * match covers whole characters of equal lengths.
 */
#include "core/text/search.h"

#include <cstring>

#include "core/text/case.h"
#include "core/text/gbk.h"

namespace novrel {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Search from a position already known to be a character boundary.
std::size_t find_from_boundary(std::string_view text, std::string_view needle, std::size_t pos,
                               bool ignore_case) {
  // An empty needle matches at pos itself, but never at the end of the text, so an empty text has
  // no match.
  if (needle.empty()) return pos < text.size() ? pos : npos;
  const char first = needle.front();
  // Only a needle whose first byte is an ASCII letter, with case ignored, tests every character in
  // turn. Otherwise that byte must appear exactly, and memchr can skip ahead.
  const bool folds = ignore_case && ascii_upper(first) != ascii_lower(first);
  GbkCursor at(text, pos);
  while (!at.done()) {
    if (!folds) {
      // Jump to the next byte equal to the needle's first, then walk the characters up to it.
      const void* hit = std::memchr(text.data() + at.pos(), first, text.size() - at.pos());
      if (hit == nullptr) return npos;
      const auto candidate = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      while (at.pos() < candidate) at.next();
      // The cursor stepped over the candidate, which was a trail byte. memchr then searches again
      // from the next boundary after it.
      if (at.pos() != candidate) continue;  // the byte was the trail of a character
    }
    if (matches_at_boundary(text, at.pos(), needle, ignore_case)) return at.pos();
    at.next();
  }
  return npos;
}

bool is_space(std::string_view character) {
  return character == " " || character == "\xA1\xA1";
}

}  // namespace

bool matches_at_boundary(std::string_view text, std::size_t pos, std::string_view needle,
                         bool ignore_case) {
  // A needle ending in a lone lead byte matches only a lone lead byte at the end of text, since
  // the lengths must agree character by character.
  if (pos > text.size() || text.size() - pos < needle.size()) return false;
  GbkCursor have(text, pos);
  for (GbkCursor want(needle); !want.done(); want.next(), have.next()) {
    if (have.length() != want.length()) return false;
    if (want.is_double() || !ignore_case) {
      if (have.character() != want.character()) return false;
    } else if (ascii_upper(have.byte()) != ascii_upper(want.byte())) {
      return false;
    }
  }
  return true;
}

std::size_t find_text(std::string_view text, std::string_view needle, std::size_t start,
                      bool ignore_case) {
  return find_from_boundary(text, needle, gbk_boundary_at_or_after(text, start), ignore_case);
}

bool contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return !text.empty();
  return find_from_boundary(text, needle, 0, true) != npos;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    // Matches do not overlap: replacing "aa" with "X" in "aaa" matches once and gives "Xa".
    const std::size_t match = find_from_boundary(text, from, pos, true);
    if (match == npos) break;
    result.append(text.substr(pos, match - pos));
    result.append(to);
    pos = match + from.size();
  }
  result.append(text.substr(pos));
  return result;
}

std::vector<std::string> split_text(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Example with separator ",": "a,,b," gives "a", "", "b". The loop stops once pos reaches the
    // size, so no empty piece follows the last comma.
    const std::size_t match = find_from_boundary(text, separator, pos, true);
    if (match == npos) {
      pieces.emplace_back(text.substr(pos));
      break;
    }
    pieces.emplace_back(text.substr(pos, match - pos));
    pos = match + separator.size();
  }
  return pieces;
}

std::string text_between(std::string_view text, std::string_view front, std::string_view back) {
  const std::size_t front_at = find_from_boundary(text, front, 0, true);
  if (front_at == npos) return {};
  const std::size_t start = front_at + front.size();
  const std::size_t back_at = find_from_boundary(text, back, start, true);
  if (back_at == npos) return {};
  return std::string(text.substr(start, back_at - start));
}

std::string text_after(std::string_view text, std::string_view front) {
  const std::size_t front_at = find_from_boundary(text, front, 0, true);
  if (front_at == npos) return {};
  return std::string(text.substr(front_at + front.size()));
}

std::string trim_spaces(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool leading = true;
  for (GbkCursor at(text); !at.done(); at.next()) {
    // begin moves past each leading space, and end follows the last non-space, so trailing spaces
    // fall outside. An empty or all-space text gives empty.
    if (is_space(at.character())) {
      if (leading) begin = at.pos() + at.length();
    } else {
      leading = false;
      end = at.pos() + at.length();
    }
  }
  if (leading) return {};
  return std::string(text.substr(begin, end - begin));
}

}  // namespace novrel
