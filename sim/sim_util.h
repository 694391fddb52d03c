// Small helpers of the simulator: URL decoding, form parsing, digests, JSON output, pictures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qqsim {

using ojson = nlohmann::ordered_json;

// Percent-decoding; '+' becomes a space when `plus_is_space` (form bodies).
// Returns false when an escape is malformed (the text is still decoded as far as possible).
bool url_decode(const std::string& in, std::string& out, bool plus_is_space);

// Splits "a=1&b=2" into ordered pairs, decoding names and values.
// `ok` turns false when a piece could not be decoded cleanly.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& text, bool& ok,
                                                            bool plus_is_space = true);

// First value for `name`, or nullptr.
const std::string* form_value(const std::vector<std::pair<std::string, std::string>>& form,
                              const std::string& name);

std::string md5_upper_hex(const std::string& bytes);
std::string md5_raw(const std::string& bytes);

// The login page's digest: bytes are the low 8 bits of each UTF-16 unit of the password
// (given as UTF-8); H = hex(MD5(MD5(MD5(bytes)))); result = hex(MD5(H + upper(code))).
std::string login_digest(const std::string& password_utf8, const std::string& verify_code);

std::u16string utf8_to_utf16(const std::string& utf8);

// JSON text as the channel server wrote it: non-ASCII as upper-case \u escapes.
std::string dump_escaped(const ojson& value);
// JSON text with raw UTF-8 (service API replies).
std::string dump_utf8(const ojson& value);

std::string upper_ascii(std::string text);

// A grey-scale PNG of `text` drawn with a 5x7 font, scaled.
std::string render_text_png(const std::string& text, int scale = 4);
// A small coloured PNG, deterministic for a seed text.
std::string solid_png(const std::string& seed, int width = 16, int height = 16);

// Deterministic pseudo-random bytes (xorshift) for downloads.
std::string pseudo_random_bytes(std::size_t size, std::uint64_t seed);

// Stable number in [low, low + span) derived from a text.
std::uint64_t stable_number(const std::string& text, std::uint64_t low, std::uint64_t span);

std::string random_hex(std::size_t length);
std::string random_letters(std::size_t length, const std::string& alphabet);

}  // namespace qqsim
