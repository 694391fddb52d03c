#include "core/text/gbk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/case.h"

namespace novrel {
namespace {

// How the cursor cuts a text into characters: every walker of the core relies on this.
TEST(GbkCursor, CutsTextIntoWholeCharacters) {
  using Pieces = std::vector<std::string>;
  struct Case {
    std::string name, text;
    Pieces characters;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"ascii", "ab", {"a", "b"}},
      {"chinese", "\xD6\xD0\xCE\xC4", {"\xD6\xD0", "\xCE\xC4"}},
      {"trail byte that looks like a backslash", "\x81\x5C\\", {"\x81\x5C", "\\"}},
      {"trail byte that looks like a quote", "\x81\x22\"", {"\x81\x22", "\""}},
      {"lowest lead byte", "\x81\x40", {"\x81\x40"}},
      {"highest lead byte", "\xFE\xFE", {"\xFE\xFE"}},
      {"0x80 is no lead byte", "\x80\x41", {"\x80", "A"}},
      {"0xFF is no lead byte", "\xFF\x41", {"\xFF", "A"}},
      {"lead byte takes even a control byte", "\x81\r\n", {"\x81\r", "\n"}},
      {"lone lead byte at the end", "a\xD6", {"a", "\xD6"}},
  };
  for (const Case& c : cases) {
    Pieces walked;
    std::size_t expected_pos = 0;
    for (GbkCursor at(c.text); !at.done(); at.next()) {
      EXPECT_EQ(at.pos(), expected_pos) << c.name;
      EXPECT_EQ(at.is_double(), at.length() == 2) << c.name;
      walked.emplace_back(at.character());
      expected_pos += at.length();
    }
    EXPECT_EQ(walked, c.characters) << c.name;
  }
}

TEST(GbkCursor, BoundariesAndHalfCharacters) {
  struct Case {
    std::string text;
    std::size_t pos, boundary;
  };
  // "\xD6\xD0\xD6\xD0" "a": boundaries at 0, 2, 4; a run of lead-range bytes is read from
  // its start, so a trail byte in the lead range is never taken for a lead byte.
  const std::string run = "\xD6\xD0\xD6\xD0" "a";
  const std::vector<Case> cases = {
      {run, 0, 0}, {run, 1, 2}, {run, 2, 2}, {run, 3, 4}, {run, 4, 4}, {run, 9, 5},
      {"\x81\x41\x41", 1, 2},  // the trail byte 'A' is no boundary
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gbk_boundary_at_or_after(c.text, c.pos), c.boundary) << c.text << " @" << c.pos;
  }
  EXPECT_TRUE(ends_in_half_character("a\xD6"));
  EXPECT_TRUE(ends_in_half_character("\xD6\xD0\xD6"));
  EXPECT_FALSE(ends_in_half_character("\xD6\xD0"));
  EXPECT_TRUE(ends_in_half_character("\xD6\xD6\xD0"));  // D6 D6, then a lone D0
  EXPECT_FALSE(ends_in_half_character("\x81\x41"));
  EXPECT_FALSE(ends_in_half_character(""));
}

TEST(CaseFolding, FoldsSingleByteLettersOnly) {
  // 81 61 and 81 41 are whole characters whose trail bytes look like letters.
  EXPECT_EQ(upper_ascii_letters("ab\x81\x61Z1"), "AB\x81\x61Z1");
  EXPECT_EQ(lower_ascii_letters("AB\x81\x41z1"), "ab\x81\x41z1");
  struct Case {
    std::string text, prefix;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"HTTPS://host", "https://", true},
      {"http", "https://", false},
      {"anything", "", true},
      {"\x81\x41x", "\x81\x61", false},  // trail bytes compare exactly
      {"\x81\x41x", "\x81\x41", true},
      {"\xD6\xD0", "\xD6", false},  // half a character is no prefix
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_with_ignoring_case(c.text, c.prefix), c.expected) << c.text << "/" << c.prefix;
  }
  EXPECT_TRUE(equals_ignoring_case("Post", "POST"));
  EXPECT_FALSE(equals_ignoring_case("POSTS", "POST"));
}

TEST(HalfWidth, TurnsFullWidthAsciiAndSpaceIntoAscii) {
  // Ａ (A3 C1), ５ (A3 B5), the full-width space (A1 A1); 中 (D6 D0) stays.
  EXPECT_EQ(to_half_width("\xA3\xC1\xA3\xB5\xA1\xA1\xD6\xD0x"), "A5 \xD6\xD0x");
  // B0 A3 is one character, then a lone A3: neither is full-width.
  EXPECT_EQ(to_half_width("\xB0\xA3\xA3"), "\xB0\xA3\xA3");
}

}  // namespace
}  // namespace novrel
