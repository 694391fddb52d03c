/*
 * Finds the parts of a poll reply with a small bracket-and-quote scanner rather than a full JSON
 * parser. string_end, container_end and json_value_end each return the position just past a value,
 * or npos when the text ends first. json_array_members and top_level_member build on them, and the
 * public readers (answer_retcode, top_level_string, poll_result_objects, content_array_text) pick
 * out single members. Every step moves by gbk_char_length, so a GBK trail byte is never read as a
 * quote or bracket. poll_reply_as_gbk turns a UTF-8 reply into GBK, the form these scanners
 * expect.
 */
#include "core/channel/poll_reply.h"

#include <algorithm>
#include <optional>

#include "core/text/search.h"
#include "core/text/charset.h"
#include "core/text/gbk.h"

namespace novrel {
namespace {

constexpr std::size_t npos = std::string_view::npos;
// Both markers end with '['. So marker + size - 1 is the bracket's own position, which is what
// container_end and json_array_members expect.
constexpr std::string_view kResultMarker = "\"result\":[";
constexpr std::string_view kContentMarker = "\"content\":[";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  return pos;
}

// Past the closing quote of the string whose opening quote is at `open`.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t pos = open + 1;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') return pos + 1;
    if (c == '\\') {
      ++pos;  // the escaped character, whatever it is, cannot end the string
      if (pos >= text.size()) break;
    }
    pos += gbk_char_length(text, pos);
  }
  return npos;
}

// Past the bracket that closes the object or array opened at `open`.
std::size_t container_end(std::string_view text, std::size_t open) {
  // '{' and '[' both raise depth, and '}' and ']' both lower it. The first return to zero ends the
  // container: for {"a":[1]} depth goes 1, 2, 1, 0 at the final '}'. Strings are jumped whole, so
  // brackets inside them are not counted.
  std::size_t depth = 0;
  std::size_t pos = open;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      pos = string_end(text, pos);
      if (pos == npos) return npos;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return pos + 1;
    }
    pos += gbk_char_length(text, pos);
  }
  return npos;
}

bool is_integer(std::string_view text) {
  // A lone '-' leaves an empty text and is rejected.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::size_t json_value_end(std::string_view text, std::size_t pos) {
  pos = skip_blanks(text, pos);
  if (pos >= text.size()) return npos;
  const char c = text[pos];
  if (c == '"') return string_end(text, pos);
  if (c == '{' || c == '[') return container_end(text, pos);
  // A scalar such as a number, true or null runs to the next separator. Trailing blanks stay in
  // it, and top_level_member trims them off.
  while (pos < text.size() && text[pos] != ',' && text[pos] != ']' && text[pos] != '}') {
    pos += gbk_char_length(text, pos);
  }
  return pos;
}

JsonArrayMembers json_array_members(std::string_view text, std::size_t open) {
  JsonArrayMembers result;
  std::size_t pos = open + 1;
  while (true) {
    pos = skip_blanks(text, pos);
    if (pos >= text.size()) return result;
    if (text[pos] == ']') {
      result.complete = true;
      return result;
    }
    if (text[pos] == ',' || text[pos] == '}') {  // a stray '}' cannot start a member
      ++pos;
      continue;
    }
    const std::size_t end = json_value_end(text, pos);
    // A member cut off by the end of the text is kept up to the end, and complete stays false.
    if (end == npos) {
      result.members.push_back(text.substr(pos));
      return result;
    }
    result.members.push_back(text.substr(pos, end - pos));
    pos = end;
  }
}

std::optional<std::string_view> top_level_member(std::string_view reply, std::string_view key) {
  const std::size_t open = skip_blanks(reply, 0);
  if (open >= reply.size() || reply[open] != '{') return std::nullopt;
  const std::size_t end = container_end(reply, open);
  // Anything but blanks after the closing brace means the reply is not one object.
  if (end == npos || skip_blanks(reply, end) != reply.size()) return std::nullopt;
  std::size_t pos = open + 1;
  while (true) {
    pos = skip_blanks(reply, pos);
    // end - 1 is the closing '}', so reaching it means the key was not found.
    if (pos >= end - 1) return std::nullopt;
    if (reply[pos] == ',') {
      ++pos;
      continue;
    }
    if (reply[pos] != '"') return std::nullopt;
    const std::size_t key_end = string_end(reply, pos);
    // key_end is past the closing quote, so the length minus 2 drops both quotes.
    const std::string_view name = reply.substr(pos + 1, key_end - pos - 2);
    pos = skip_blanks(reply, key_end);
    if (reply[pos] != ':') return std::nullopt;
    const std::size_t value_at = skip_blanks(reply, pos + 1);
    const std::size_t value_end = json_value_end(reply, value_at);
    if (value_end == npos) return std::nullopt;
    if (name == key) {
      // For {"retcode": 0 } the scalar ends at '}', giving "0 "; the loop below trims it to "0".
      std::string_view value = reply.substr(value_at, value_end - value_at);
      while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
      return value;
    }
    pos = value_end;
  }
}

std::optional<long long> answer_retcode(std::string_view reply) {
  const std::optional<std::string_view> value = top_level_member(reply, "retcode");
  // Allowing at most 12 characters keeps std::stoll well inside long long, so it cannot throw
  // here.
  if (!value || !is_integer(*value) || value->size() > 12) return std::nullopt;
  return std::stoll(std::string(*value));
}

bool is_answer_with_retcode(std::string_view reply) {
  return answer_retcode(reply).has_value();
}

std::string top_level_string(std::string_view reply, std::string_view key) {
  const std::optional<std::string_view> value = top_level_member(reply, key);
  // In top_level_member's text a string value keeps its quotes, so both ends must be '"'.
  if (!value || value->size() < 2 || value->front() != '"' || value->back() != '"') return {};
  const std::string_view inner = value->substr(1, value->size() - 2);
  if (inner.find('\\') != std::string_view::npos) return {};  // never seen in the values read
  return std::string(inner);
}

std::vector<std::string> poll_result_objects(std::string_view reply) {
  std::vector<std::string> objects;
  const std::size_t marker = find_text(reply, kResultMarker);
  if (marker == npos) return objects;
  // Only members that start with '{' are kept. A last object cut off by the end is still kept,
  // because json_array_members lists it.
  const JsonArrayMembers array = json_array_members(reply, marker + kResultMarker.size() - 1);
  for (std::string_view member : array.members) {
    if (member.front() == '{') objects.emplace_back(member);
  }
  return objects;
}

std::string content_array_text(std::string_view element) {
  const std::size_t marker = find_text(element, kContentMarker);
  if (marker == npos) return {};
  const std::size_t open = marker + kContentMarker.size() - 1;
  const std::size_t end = container_end(element, open);
  if (end == npos) return {};
  // end is past ']'. For "content":[1,2] with '[' at 10, end is 15 and the length 15 - 10 - 2 = 3
  // gives "1,2".
  return std::string(element.substr(open + 1, end - open - 2));
}

std::string poll_reply_as_gbk(std::string reply) {
  const bool ascii = std::all_of(reply.begin(), reply.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A pure ASCII reply needs no conversion, and bytes that are not valid UTF-8 are returned as
  // they came.
  if (ascii || !is_valid_utf8(reply)) return reply;
  return utf8_to_gbk_dropping_unmappable(reply);
}

}  // namespace novrel
