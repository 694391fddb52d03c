// Character-set conversion through iconv (glibc). GBK text is code page 936.
// Pure functions, any thread; converters are pooled per process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace novrel {

// iconv with glibc names ("UTF-8", "GBK" is mapped to "CP936"); a character the target
// cannot hold becomes "?", malformed input bytes are skipped.
std::string convert_charset(std::string_view bytes, std::string_view from, std::string_view to);
std::string utf8_to_gbk(std::string_view utf8);
std::string gbk_to_utf8(std::string_view gbk);

// Whether the bytes form valid UTF-8 throughout (the empty text does).
bool is_valid_utf8(std::string_view bytes);
// UTF-8 to GBK; a character GBK cannot hold is dropped, malformed bytes are skipped.
std::string utf8_to_gbk_dropping_unmappable(std::string_view utf8);

// The low 16 bits of `code` as one UTF-16 code unit in GBK; empty when GBK cannot hold it,
// for NUL and surrogates, and for the ASCII and full-width spaces (trimmed away).
std::string code_unit_to_gbk(std::uint32_t code);

}  // namespace novrel
