// The first \u decoder of the robot, kept only as the reference that the linear one in
// core/text/unescape.cpp must agree with byte for byte: for every "\u" of the unchanged input it
// replaces every occurrence of the escape (up to six characters) in the working copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text/search.h"
#include "core/text/charset.h"
#include "core/text/numbers.h"

namespace novrel::testing {

inline std::string quadratic_unescape_unicode(std::string_view text) {
  auto char_length = [&](std::size_t pos) -> std::size_t {
    const auto byte = static_cast<unsigned char>(text[pos]);
    return byte >= 0x81 && byte <= 0xFE && pos + 1 < text.size() ? 2 : 1;
  };
  static constexpr std::string_view kEscape = "\\u";
  std::string work(text);
  std::size_t match = find_text(text, kEscape, 0);
  while (match != std::string_view::npos) {
    std::vector<std::size_t> starts;
    std::size_t end = match;
    while (starts.size() < 6 && end < text.size()) {
      starts.push_back(end);
      end += char_length(end);
    }
    const std::string_view escape = text.substr(match, end - match);
    const std::size_t digits_from = starts.size() > 4 ? starts[starts.size() - 4] : match;
    const std::string_view digits = text.substr(digits_from, end - digits_from);
    const long long value = leading_integer(convert_base(digits, 16, 10));
    const std::string character = code_unit_to_gbk(static_cast<std::uint32_t>(value));
    work = replace_all(work, escape, character);
    match = find_text(text, kEscape, match + char_length(match));
  }
  return work;
}

}  // namespace novrel::testing
