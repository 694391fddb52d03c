// The structure of a poll reply, found by matching brackets outside JSON strings. Texts are
// GBK: a lead byte (0x81..0xFE) always takes the byte after it, so a trail byte that looks
// like a bracket, a quote or a backslash never counts as one. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace novrel {

// Position just past the JSON value that starts at `pos` (after any blanks), or npos when
// the text ends before the value does. Objects and arrays end at their matching bracket,
// strings at their closing quote, other values before the next ',', ']' or '}'.
std::size_t json_value_end(std::string_view text, std::size_t pos);

// The members of the JSON array whose '[' is at `open`, as texts; `complete` tells whether
// the closing ']' was found. A member cut off by the end of the text is still listed.
struct JsonArrayMembers {
  std::vector<std::string_view> members;
  bool complete = false;
};
JsonArrayMembers json_array_members(std::string_view text, std::size_t open);

// The value text of the member `key` at the top level of the reply, which must be one
// complete JSON object; nothing when it is not such an object or has no such member.
std::optional<std::string_view> top_level_member(std::string_view reply, std::string_view key);

// The integer "retcode" at the top level of a complete JSON object: the server answered,
// whatever it answered. Nothing when the reply is no such object.
std::optional<long long> answer_retcode(std::string_view reply);
bool is_answer_with_retcode(std::string_view reply);

// A string member at the top level without its quotes; empty when absent, not a string, or
// holding escapes.
std::string top_level_string(std::string_view reply, std::string_view key);

// The objects of the reply's result array (the array after "\"result\":["), in order.
std::vector<std::string> poll_result_objects(std::string_view reply);

// The content array of a message element without its brackets; empty without one.
std::string content_array_text(std::string_view element);

// A reply that holds non-ASCII bytes forming valid UTF-8 comes from the newer servers, which
// write text raw instead of as \u escapes: it is turned into GBK, characters GBK cannot hold
// dropped. Any other reply is returned unchanged.
std::string poll_reply_as_gbk(std::string reply);

}  // namespace novrel
