/*
 * Percent-encodes GBK text as UTF-8 for URLs and form bodies, and decodes %XX escapes back to raw
 * bytes.
 */
#include "core/web/url_codec.h"

#include "core/text/charset.h"

namespace novrel {

std::string url_encode(std::string_view gbk) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = gbk_to_utf8(gbk);
  std::string result;
  // Three output bytes per input byte is the most an escape needs.
  result.reserve(utf8.size() * 3);
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z')) {
      result += c;
    } else {
      // Example: a space becomes "%20" and '-' becomes "%2D".
      result += '%';
      result += kHex[byte >> 4];
      result += kHex[byte & 0x0F];
    }
  }
  return result;
}

std::string url_decode(std::string_view encoded) {
  auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string result;
  result.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // A '%' without two hex digits after it is copied as is, so "%41b" gives "Ab" while "%4" and
    // "%zz" stay unchanged; decoded bytes get no charset conversion.
    if (encoded[i] == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 &&
        hex_value(encoded[i + 2]) >= 0) {
      result += static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
      i += 2;
    } else {
      result += encoded[i];
    }
  }
  return result;
}

}  // namespace novrel
