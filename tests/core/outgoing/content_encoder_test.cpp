/*
 * Tests encode_content, which turns GBK robot text into comma-separated, backslash-escaped content
 * items in which faces appear as ["face",N], and tests font_style_for. Fixed cases pin the edge
 * cases. A randomized test then checks the single-pass encoder against encode_by_passes, a literal
 * step-by-step version of the same encoding. The font tests check that settings flow into the
 * style and that bad colours fall back.
 */
#include "core/outgoing/content_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/text/search.h"
#include "core/text/charset.h"
#include "core/digest/digest.h"

namespace novrel {
namespace {

// Expected texts must be GBK, as encode_content works on GBK bytes.
std::string gbk(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

struct EncodeCase {
  const char* name;
  std::string text;
  std::string robot_name;
  std::string items;  // every backslash here is one backslash byte
};

TEST(EncodeContentTest, EdgeCases) {
  // Faces are [bq1] to [bq134] in any letter case; zero, 135 and above, leading zeros, non-digits
  // and spaces stay text. A trailing face adds an empty item, and empty text gives no items. CR LF
  // becomes an escaped break, but a lone LF or CR passes through raw. The robot name is
  // substituted first and escaped and parsed like the text. A lead byte such as 0x81 takes the
  // following byte as its trail, so that "[" starts no face.
  const EncodeCase cases[] = {
      {"plain", "hi", "", R"(\"hi\")"},
      {"face at the end", "hi[bq14]", "", R"(\"hi\",[\"face\",14],\"\")"},
      {"faces at the start", "[bq1][bq2]ok", "", R"([\"face\",1],[\"face\",2],\"ok\")"},
      {"double quote", "a\"b", "", R"(\"a\\\"b\")"},
      {"enter", "one[enter]two", "", R"(\"one\\ntwo\")"},
      {"backslash", "x\\y", "", R"(\"x\\\\y\")"},
      {"only a face", "[bq134]", "", R"([\"face\",134],\"\")"},
      {"empty text", "", "", ""},
      {"name escaped like the text", "[vxname]!", "a\"\\b", R"(\"a\\\"\\\\b!\")"},
      {"name holding a face", "hi [VXNAME]", "x[bq5]", R"(\"hi x\",[\"face\",5],\"\")"},
      {"name that is empty", "[vxname]", "", ""},
      {"capital placeholders", "A[ENTER]B[Bq7]C[bQ8]", "",
       R"(\"A\\nB\",[\"face\",7],\"C\",[\"face\",8],\"\")"},
      {"face glued to letters", "ab[bq99]cd", "", R"(\"ab\",[\"face\",99],\"cd\")"},
      {"CR LF and bare line ends", "a\r\nb\nc\rd", "", "\\\"a\\\\nb\nc\rd\\\""},
      {"not faces", "[bq0][bq135][bq01][bq][bq1a][bq 1]", "",
       R"(\"[bq0][bq135][bq01][bq][bq1a][bq 1]\")"},
      {"four digits", "[bq1000]", "", R"(\"[bq1000]\")"},
      {"bracket inside a placeholder", "[bq[bq3]]", "", R"(\"[bq\",[\"face\",3],\"]\")"},
      {"face between faces keeps no empty piece", "[bq1]x[bq2]", "",
       R"([\"face\",1],\"x\",[\"face\",2],\"\")"},
      {"backslash trail byte is not escaped", gbk("乗\"") + "\\", "",
       "\\\"" + gbk("乗") + "\\\\\\\"\\\\\\\\\\\""},
      {"bracket trail byte starts no face", "\x81[bq1]", "", "\\\"\x81[bq1]\\\""},
      {"Chinese around a face", gbk("你好[bq2]世界"), "",
       "\\\"" + gbk("你好") + R"(\",[\"face\",2],\")" + gbk("世界") + "\\\""},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(encode_content(c.text, c.robot_name), c.items) << c.name;
  }
}

// The encoding done literally: a separator, 134 search-and-replace passes for the faces, a
// split, then wrapping. The single-pass encoder must give the same items.
std::string encode_by_passes(std::string_view text, std::string_view robot_name) {
  // The hash only marks the split points around faces, so it must not occur in ordinary text.
  const std::string separator = md5_hex_upper("separator");
  std::string out = replace_all(text, "[vxname]", robot_name);
  // Backslashes are doubled twice, before and after line breaks become \n. A backslash in "x\y"
  // therefore ends up as four bytes, and [enter] ends up as \\n.
  out = replace_all(out, "\\", "\\\\");
  out = replace_all(out, "[enter]", "\\n");
  out = replace_all(out, "\r\n", "\\n");
  out = replace_all(out, "\\", "\\\\");
  // A quote becomes three backslashes and a quote, after both doubling passes, so its escaping is
  // not doubled again.
  out = replace_all(out, "\"", "\\\\\\\"");
  auto face = [](int n) { return "[\\\"face\\\"," + std::to_string(n) + "]"; };
  // Each face number is a separate pass, in increasing order.
  for (int n = 1; n <= 134; ++n) {
    out = replace_all(out, "[bq" + std::to_string(n) + "]", separator + face(n) + separator);
  }
  std::vector<std::string> pieces;
  bool last_is_face = false;
  for (std::string& piece : split_text(out, separator)) {
    // Empty pieces are skipped, so adjacent faces or a face at the start leave no empty item.
    if (piece.empty()) continue;
    last_is_face = false;
    for (int n = 1; n <= 134 && !last_is_face; ++n) last_is_face = piece == face(n);
    pieces.push_back(last_is_face ? piece : "\\\"" + piece + "\\\"");
  }
  // An empty quoted item follows only when the last kept piece is a face.
  if (last_is_face) pieces.push_back("\\\"\\\"");
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined.append(pieces[i]);
  }
  return joined;
}

TEST(EncodeContentTest, MatchesTheFaceByFaceEncodingOnRandomTexts) {
  const std::vector<std::string> tokens = {
      "[bq", "[BQ",  "[Bq",  "1",       "34",      "0",       "134",   "135",     "]",        "[",
      "\\",  "\"",   "\r\n", "\r",      "\n",      "a",       "Z",     "[enter]", "[vxname]", " ",
      ",",   "\x81", "\xFE", gbk("乗"), gbk("乕"), gbk("你"), "[bq5]", "[bq100]"};
  const std::vector<std::string> names = {"", "bot", "[bq9]", "\\\"", gbk("小乗")};
  // A fixed seed makes every run generate the same texts, so a failure can be reproduced.
  std::mt19937 random(20240601);
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    // Between 0 and 11 tokens per text. The tokens include partial placeholders, lone lead bytes
    // and characters whose trail byte could be mistaken for ASCII.
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += tokens[random() % tokens.size()];
    const std::string& name = names[random() % names.size()];
    // ASSERT stops at the first mismatch and prints the text and name that caused it.
    ASSERT_EQ(encode_content(text, name), encode_by_passes(text, name))
        << "text: " << text << " name: " << name;
  }
}

TEST(FontStyleTest, ValuesComeFromTheSettings) {
  RobotSettings settings;
  settings.font_size = "12";
  settings.bold = true;
  settings.underline = true;
  settings.colour = "00FF7f";
  const FontStyle font = font_style_for(settings);
  EXPECT_EQ(font.name, gbk("宋体"));
  EXPECT_EQ(font.size, "12");
  // The three flag strings join to "101": bold and underline on, italic off.
  EXPECT_EQ(font.bold + font.italic + font.underline, "101");
  EXPECT_EQ(font.colour, "00FF7f");
  EXPECT_EQ(font_style_for(settings, kSendGroup).name, gbk("宋体"));
  // The group kind gets the same font name as the default call, while the session kind gets a
  // different one.
  EXPECT_EQ(font_style_for(settings, kSendSession).name, gbk("微软雅黑"));
}

TEST(FontStyleTest, ColourIsRandomOrSixHexDigits) {
  RobotSettings settings;
  settings.random_colour = true;
  settings.colour = "000000";
  for (int i = 0; i < 20; ++i) {
    const std::string colour = font_style_for(settings).colour;
    ASSERT_EQ(colour.size(), 6u);
    EXPECT_EQ(colour.find_first_not_of("0123456789ABCDEF"), std::string::npos) << colour;
  }
  settings.random_colour = false;
  // With random colour off, any value that is not exactly six hex digits falls back to 000000. The
  // mixed-case "00FF7f" earlier shows that lower-case digits are accepted.
  for (const char* typed : {"FFFFF", "12345G", "\"&a=1\"", ""}) {
    settings.colour = typed;
    EXPECT_EQ(font_style_for(settings).colour, "000000") << typed;
  }
}

}  // namespace
}  // namespace novrel
