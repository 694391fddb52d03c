// Letter case of GBK text: only single-byte ASCII letters have a case; both bytes of a
// double-byte character stay as they are, even a trail byte that looks like a letter.
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace novrel {

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string upper_ascii_letters(std::string_view text);
std::string lower_ascii_letters(std::string_view text);

// Whether `text` begins with `prefix`, character by character, letter case ignored.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
bool equals_ignoring_case(std::string_view text, std::string_view other);

}  // namespace novrel
