// Searching, cutting and trimming GBK text. Lengths and positions are byte counts. Every
// search walks whole characters (core/text/gbk.h), so a match starts only at a character
// boundary, and letter case is ignored for single-byte ASCII letters only.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace novrel {

// Byte position of the first match of `needle` in `text` at or after `start`, matching only
// at GBK character boundaries; std::string_view::npos when there is none. An empty needle
// matches at `start` when start < text.size().
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t start = 0,
                      bool ignore_case = true);

// Whether `needle` matches `text` at `pos`, a character boundary, character by character:
// each character must have the same length on both sides.
bool matches_at_boundary(std::string_view text, std::size_t pos, std::string_view needle,
                         bool ignore_case);

// The robot's "contains": ASCII letters regardless of case, other bytes exact, matches only
// at character boundaries; an empty needle is contained in every non-empty text.
bool contains(std::string_view text, std::string_view needle);

// Replaces every occurrence (boundary-aware, case ignored for ASCII letters).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The pieces between occurrences of the separator: none for an empty text, no empty last
// piece after a separator at the end, empty pieces between two separators kept.
std::vector<std::string> split_text(std::string_view text, std::string_view separator);

std::string text_between(std::string_view text, std::string_view front, std::string_view back);
std::string text_after(std::string_view text, std::string_view front);  // "" when missing

// Trims the ASCII space and the full-width space (A1 A1) at both ends; tabs and line breaks
// are no spaces.
std::string trim_spaces(std::string_view text);

}  // namespace novrel
