// Fields cut out of JSON-like reply texts by substring search; there is no JSON parser.
// Keys are found with find_text (letter case ignored, first match at any depth).
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace novrel {

// The raw characters of the string member `key`, up to the next double quote (escapes kept).
std::string json_string_field(std::string_view text, std::string_view key);
// Everything between the member's colon and the next comma.
std::string json_raw_field(std::string_view text, std::string_view key);
// The string member `key` (first match, letter case ignored) read as JSON: the whole string up
// to its closing quote, so an escaped quote does not cut it, with the escapes decoded (\" \\ \/
// \b \f \n \r \t, and \uXXXX to GBK, dropped when GBK cannot hold it). "" when the key is
// missing or the string has no closing quote. `text` is GBK: trail bytes are never taken for
// a backslash or a quote.
std::string json_string_decoded(std::string_view text, std::string_view key);

}  // namespace novrel
