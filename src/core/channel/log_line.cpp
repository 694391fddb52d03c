#include "core/channel/log_line.h"

#include "core/text/charset.h"

namespace novrel {
namespace {

// Every byte below 0x20 and DEL are control bytes; UTF-8 never uses them inside a multi-byte
// character, and no GBK text converts to a C1 control, so what is left is safe on a terminal.
void append_escaped(std::string& out, const std::string& utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string message_box_line(const MessageBoxEntry& entry) {
  std::string line;
  append_escaped(line, gbk_to_utf8(entry.category));
  line += '\t';
  append_escaped(line, gbk_to_utf8(entry.time));
  line += '\t';
  append_escaped(line, gbk_to_utf8(entry.text));
  return line;
}

}  // namespace novrel
