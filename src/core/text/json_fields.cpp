#include "core/text/json_fields.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/text/charset.h"
#include "core/text/gbk.h"
#include "core/text/search.h"

namespace novrel {

std::string json_string_field(std::string_view text, std::string_view key) {
  std::string front = "\"";
  front.append(key);
  front.append("\":\"");
  return text_between(text, front, "\"");
}

std::string json_raw_field(std::string_view text, std::string_view key) {
  std::string front = "\"";
  front.append(key);
  front.append("\":");
  // For the last member before a closing brace, the cut runs on to a later comma, or is empty when
  // none follows.
  return text_between(text, front, ",");
}

std::string json_string_decoded(std::string_view text, std::string_view key) {
  std::string front = "\"";
  front.append(key);
  front.append("\":\"");
  const std::size_t front_at = find_text(text, front);
  if (front_at == std::string_view::npos) return {};
  std::string value;
  for (std::size_t i = front_at + front.size(); i < text.size();) {
    const std::size_t length = gbk_char_length(text, i);
    // A double-byte character is copied whole, so its trail byte is never tested as a quote or a
    // backslash.
    if (length > 1) {
      value.append(text.substr(i, length));
      i += length;
      continue;
    }
    const char c = text[i++];
    if (c == '"') return value;
    if (c != '\\' || i >= text.size()) {
      value += c;
      continue;
    }
    const char escaped = text[i++];
    switch (escaped) {
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        const std::string_view digits = text.substr(i, 4);
        if (digits.size() < 4 || !std::all_of(digits.begin(), digits.end(), [](char d) {
              return std::isxdigit(static_cast<unsigned char>(d)) != 0;
            })) {
          value += "\\u";  // not an escape: kept as it stands
          break;
        }
        const auto unit = static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
        i += 4;
        if (unit > 0 && unit < 0x80) {
          value += static_cast<char>(unit);
        } else {
          value += code_unit_to_gbk(unit);
        }
        break;
      }
      default:  // '"', '\\', '/' and anything else stand for themselves
        value += escaped;
    }
  }
  return {};  // no closing quote: not a whole string
}


}  // namespace novrel
