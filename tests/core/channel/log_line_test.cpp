#include "core/channel/log_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/web/codec.h"

namespace novrel {
namespace {

struct LineCase {
  std::string name;
  MessageBoxEntry entry;  // GBK
  std::string expected;   // UTF-8
};

TEST(MessageBoxLine, WritesTabSeparatedUtf8WithLineBreaksAndBackslashesEscaped) {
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
      {"tabs are kept as they are", {"a", "1:2:3", "x\ty"}, "a\t1:2:3\tx\ty"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(message_box_line(c.entry), c.expected) << c.name;
}

}  // namespace
}  // namespace novrel
