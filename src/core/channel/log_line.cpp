#include "core/channel/log_line.h"

#include "core/web/codec.h"

namespace novrel {
namespace {

void append_escaped(std::string& out, const std::string& utf8) {
  for (char c : utf8) {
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
      default:
        out += c;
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
