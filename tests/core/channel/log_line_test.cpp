#include "core/channel/log_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/charset.h"

namespace novrel {
namespace {

struct LineCase {
  std::string name;
  MessageBoxEntry entry;  // GBK
  std::string expected;   // UTF-8
};

TEST(MessageBoxLine, WritesTabSeparatedUtf8WithControlBytesAndBackslashesEscaped) {
  const std::vector<LineCase> cases = {
      {"plain",
       {utf8_to_gbk("好友"), "9:5:7", utf8_to_gbk("来自好友：1的消息：你好\"")},
       "好友\t9:5:7\t来自好友：1的消息：你好\""},
      {"line breaks", {"a", "1:2:3", "x\r\ny\nz\r"}, "a\t1:2:3\tx\\r\\ny\\nz\\r"},
      {"backslashes stay apart from escapes",
       {"a", "1:2:3", "\\n is not \\\\"},
       "a\t1:2:3\t\\\\n is not \\\\\\\\"},
      // 0x5C is the trail byte of this GBK character: it is no backslash.
      {"GBK trail byte", {"a", "1:2:3", "\x81\x5C"}, "a\t1:2:3\t" + gbk_to_utf8("\x81\x5C")},
      {"tabs would add a field", {"a\tb", "1:2:3", "x\ty"}, "a\\tb\t1:2:3\tx\\ty"},
      {"terminal controls",
       {"a", "1:2:3", std::string("\x1B[2J\x07\0\x7F\x1F end", 12)},
       "a\t1:2:3\t\\x1B[2J\\x07\\x00\\x7F\\x1F end"},
      {"escape mark inside a GBK text",
       {"a", "1:2:3", utf8_to_gbk("你\x1B]0;title\x07好")},
       "a\t1:2:3\t你\\x1B]0;title\\x07好"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(message_box_line(c.entry), c.expected) << c.name;
}

// Whatever a friend sends, a line keeps its three fields and carries no control byte.
TEST(MessageBoxLine, NoByteOfAnyTextBreaksTheLineOrReachesTheTerminal) {
  std::string every_byte;
  for (int byte = 0; byte < 0x100; ++byte) every_byte += static_cast<char>(byte);
  every_byte += every_byte;  // each lead byte also meets each trail byte
  const std::string line = message_box_line({every_byte, every_byte, every_byte});
  int tabs = 0;
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      ++tabs;
    } else {
      EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte " << int{byte};
    }
  }
  EXPECT_EQ(tabs, 2);
}

}  // namespace
}  // namespace novrel
