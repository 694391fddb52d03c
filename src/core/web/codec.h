// Text codecs and field readers. All text is GBK (code page 936) held in std::string;
// lengths are byte lengths. Every search, replace and split walks whole GBK characters
// (a lead byte 0x81..0xFE takes the byte after it), so a match starts only at a character
// boundary, and letter case is ignored for single-byte ASCII letters only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace novrel {

// Byte position of the first match of `needle` in `text` at or after `start`, matching only
// at GBK character boundaries; std::string_view::npos when there is none. An empty needle
// matches at `start` when start < text.size().
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t start = 0,
                      bool ignore_case = true);

// The robot's "contains": ASCII letters regardless of case, other bytes exact, matches only
// at character boundaries; an empty needle is contained in every non-empty text.
bool contains(std::string_view text, std::string_view needle);

// Replaces every occurrence (boundary-aware, case ignored for ASCII letters).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Trims the ASCII space and the full-width space (A1 A1) at both ends.
std::string trim_spaces(std::string_view text);

std::string text_between(std::string_view text, std::string_view front, std::string_view back);
std::string text_after(std::string_view text, std::string_view front);  // "" when missing
std::string json_string_field(std::string_view text, std::string_view key);
std::string json_raw_field(std::string_view text, std::string_view key);
// The string member `key` (first match, letter case ignored) read as JSON: the whole string up
// to its closing quote, so an escaped quote does not cut it, with the escapes decoded (\" \\ \/
// \b \f \n \r \t, and \uXXXX to GBK, dropped when GBK cannot hold it). "" when the key is
// missing or the string has no closing quote. `text` is GBK: trail bytes are never taken for
// a backslash or a quote.
std::string json_string_decoded(std::string_view text, std::string_view key);
std::vector<std::string> split_text(std::string_view text, std::string_view separator);

// iconv with glibc names ("UTF-8", "GBK" is mapped to "CP936"); a character the target
// cannot hold becomes "?", malformed input bytes are skipped.
std::string convert_charset(std::string_view bytes, std::string_view from, std::string_view to);
std::string utf8_to_gbk(std::string_view utf8);
std::string gbk_to_utf8(std::string_view gbk);

std::string url_encode(std::string_view gbk);
std::string url_decode(std::string_view encoded);  // %XX and '+' left as is
std::string unescape_unicode(std::string_view text);
std::string code_unit_to_gbk(std::uint32_t code);
std::string convert_base(std::string_view digits, int source, int target);

// Leading decimal number of a text (blanks and a sign allowed, full-width forms count as
// ASCII); 0 when there is none. Saturates instead of overflowing.
long long leading_integer(std::string_view text);

std::string timestamp_ms();
std::string random_digits();  // 16 decimal digits
std::string random_hex6();    // 6 upper-case hexadecimal digits
int random_int(int low, int high);  // uniform in [low, high], one thread-safe source

// 32 upper-case hexadecimal digits of the MD5 of `bytes`.
std::string md5_hex_upper(std::string_view bytes);
// 16 raw bytes of the MD5 of `bytes`.
std::string md5_raw(std::string_view bytes);

// The message id sequence: a random R from 1000 to 9999 followed by "0000", then +1 each
// call. Safe for concurrent callers; never hands out the same id twice.
class MessageIdSequence {
 public:
  std::string next();

 private:
  std::mutex mutex_;
  std::uint64_t last_ = 0;  // 0: nothing handed out yet
};

// Whether the bytes form valid UTF-8 throughout (the empty text does).
bool is_valid_utf8(std::string_view bytes);
// UTF-8 to GBK; a character GBK cannot hold is dropped, malformed bytes are skipped.
std::string utf8_to_gbk_dropping_unmappable(std::string_view utf8);

}  // namespace novrel
