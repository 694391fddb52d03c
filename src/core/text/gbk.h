// Walking GBK (code page 936) text character by character. A lead byte 0x81..0xFE takes the
// byte after it, so a trail byte that looks like ASCII (a backslash, a quote, a letter) is
// never read as one; any other byte, and a lead byte at the very end, is a character of its
// own. Every loop over GBK text steps with these. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace novrel {

constexpr bool is_gbk_lead_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x81 && byte <= 0xFE;
}

// Byte length (1 or 2) of the character that starts at `pos` (< text.size()).
constexpr std::size_t gbk_char_length(std::string_view text, std::size_t pos) {
  return is_gbk_lead_byte(text[pos]) && pos + 1 < text.size() ? 2 : 1;
}

// The first character boundary at or after `pos`; text.size() when there is none before it.
std::size_t gbk_boundary_at_or_after(std::string_view text, std::size_t pos);

// A position in a GBK text that steps a whole character at a time:
//   for (GbkCursor at(text); !at.done(); at.next()) use(at.character());
class GbkCursor {
 public:
  explicit constexpr GbkCursor(std::string_view text, std::size_t pos = 0)
      : text_(text), pos_(pos) {}

  constexpr bool done() const { return pos_ >= text_.size(); }
  constexpr std::size_t pos() const { return pos_; }
  constexpr std::size_t length() const { return gbk_char_length(text_, pos_); }
  constexpr bool is_double() const { return length() == 2; }
  constexpr std::string_view character() const { return text_.substr(pos_, length()); }
  // The character's first byte (its only one when single).
  constexpr char byte() const { return text_[pos_]; }
  constexpr void next() { pos_ += length(); }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// Whether the text ends in a lone lead byte (half of a character).
bool ends_in_half_character(std::string_view text);

// The full-width ASCII block (A3 A1..A3 FE) and the full-width space (A1 A1) as their ASCII
// characters; everything else as it is.
std::string to_half_width(std::string_view text);

}  // namespace novrel
