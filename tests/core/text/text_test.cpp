#include "core/text/search.h"
#include "core/text/json_fields.h"
#include "core/text/charset.h"
#include "core/text/unescape.h"
#include "core/text/numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace novrel {
namespace {

// GBK characters whose trail byte looks like ASCII.
const std::string kTrailBackslash = "\x81\x5C";  // trail byte is '\'
const std::string kTrailUpperA = "\x81\x41";     // trail byte is 'A'
const std::string kTrailLowerA = "\x81\x61";     // trail byte is 'a'

// Turns a UTF-8 literal into GBK bytes, so expected values can be written readably.
std::string g(const char* utf8) {
  return utf8_to_gbk(utf8);
}

// start is a byte offset; expected is the byte offset of the match, or npos.
struct FindCase {
  std::string name;
  std::string text;
  std::string needle;
  std::size_t start;
  std::size_t expected;
};

TEST(FindText, MatchesOnlyWholeCharactersAndFoldsOnlyAsciiLetters) {
  const auto npos = std::string_view::npos;
  // Starting at byte 1, inside D6 D0, moves the search to byte 2, where "a" matches. The empty
  // needle started at byte 3 of the run gives 4, the next boundary. The needle D0 D6 is not found,
  // although its bytes occur at offset 1, because they span two characters.
  const std::vector<FindCase> cases = {
      {"plain", "hello world", "WORLD", 0, 6},
      {"from start position", "abcabc", "ABC", 1, 3},
      {"start inside a character moves to the next boundary",
       "\xD6\xD0"
       "a",
       "a", 1, 2},
      {"backslash trail byte is no backslash", kTrailBackslash + "x", "\\", 0, npos},
      {"backslash trail then real backslash", kTrailBackslash + "\\", "\\", 0, 2},
      {"upper A trail byte is no letter", kTrailUpperA, "A", 0, npos},
      {"upper A trail byte is no lower a", kTrailUpperA, "a", 0, npos},
      {"double-byte character never folds its trail", kTrailUpperA, kTrailLowerA, 0, npos},
      {"double-byte character matches itself", "x" + kTrailUpperA, kTrailUpperA, 0, 1},
      {"start on a trail byte in a run of double-byte characters",
       "\xD6\xD0\xD6\xD0"
       "a",
       "", 3, 4},
      {"start on a trail byte that looks like a letter", kTrailUpperA + "A", "a", 1, 2},
      {"needle across two characters", "\xD6\xD0\xD6\xD0", "\xD0\xD6", 0, npos},
      {"needle ending in a lone lead byte", "\xD6\xD0", "\xD6", 0, npos},
      {"empty needle at start", "abc", "", 1, 1},
      {"empty needle past the end", "abc", "", 3, npos},
      {"missing", "abc", "d", 0, npos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_text(c.text, c.needle, c.start), c.expected) << c.name;
  }
  // The last argument turns folding off, so case must then match exactly.
  EXPECT_EQ(find_text("ABC", "abc", 0, false), npos);
  EXPECT_EQ(find_text("abc", "abc", 0, false), 0u);
}

TEST(Contains, FollowsTheMatchingRule) {
  struct Case {
    std::string text, needle;
    bool expected;
  };
  // An empty needle is found in any non-empty text, but never in an empty one.
  const std::vector<Case> cases = {
      {"Hello", "hELLo", true},
      {"Hello", "", true},
      {"", "", false},
      {"", "a", false},
      {g("你好世界"), g("世界"), true},
      {kTrailBackslash, "\\", false},
      {kTrailUpperA, "a", false},
      {g("中文") + "Abc", "aBC", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains(c.text, c.needle), c.expected) << c.text << " / " << c.needle;
  }
}

TEST(ReplaceAll, ReplacesWholeCharactersIgnoringAsciiCase) {
  struct Case {
    std::string text, from, to, expected;
  };
  // Matches are taken left to right without overlap, so "aa" in "aaa" is replaced once, giving
  // "ba". An empty from string leaves the text unchanged.
  const std::vector<Case> cases = {
      {"aXbxc", "x", "-", "a-b-c"},
      {"abc", "", "-", "abc"},
      {kTrailBackslash + "\\n", "\\", "/", kTrailBackslash + "/n"},
      {kTrailUpperA + "A", "a", "b", kTrailUpperA + "b"},
      {"aaa", "aa", "b", "ba"},
      {g("中中"), g("中"), "z", "zz"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text;
}

// Only ASCII spaces and the full-width space A1 A1 are trimmed; tabs and line ends stay.
TEST(TrimSpaces, TrimsAsciiAndFullWidthSpacesOnly) {
  const std::string full = "\xA1\xA1";
  struct Case {
    std::string text, expected;
  };
  // In the last case the walk from the start pairs B0 A1, which leaves A1 A1 as one full-width
  // space that is trimmed.
  const std::vector<Case> cases = {
      {"  a b  ", "a b"},
      {full + " x" + full, "x"},
      {"\tx\r\n", "\tx\r\n"},
      {"   ", ""},
      {full, ""},
      // B0 A1 is one character ending in A1: it is no space, nor is it half of one.
      {"\xB0\xA1\xA1", "\xB0\xA1\xA1"},
      {"x\xB0\xA1\xA1", "x\xB0\xA1\xA1"},
      {"x\xB0\xA1\xA1\xA1", "x\xB0\xA1"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_spaces(c.text), c.expected) << c.text;
}

TEST(FieldReaders, CutFieldsOutOfReplies) {
  struct Case {
    std::string name, actual, expected;
  };
  // One reply shared by several readers below; key lookup ignores ASCII case, so "nick" finds
  // "Nick".
  const std::string reply = R"({"retcode":0,"result":{"uin":123,"Nick":"Bob","last":5},"x":1})";
  // text_between gives "" when the front marker is missing or the back marker occurs only before
  // it. json_string_field keeps escapes as written and stops at the first quote, even an escaped
  // one. json_raw_field finds its key at any nesting depth.
  const std::vector<Case> cases = {
      {"between", text_between("a[1]b[2]", "[", "]"), "1"},
      {"between empty", text_between("a[]b", "[", "]"), ""},
      {"between back only before front", text_between("]a[b", "[", "]"), ""},
      {"between missing front", text_between("abc", "[", "]"), ""},
      {"between case ignored", text_between("xSTARTmidEND", "start", "end"), "mid"},
      {"after", text_after("key=value", "="), "value"},
      {"after first match", text_after("a=b=c", "="), "b=c"},
      {"after missing marker", text_after("abc", "="), ""},
      {"string field", json_string_field(reply, "nick"), "Bob"},
      {"string field key case", json_string_field(R"({"abc":"v"})", "ABC"), "v"},
      {"string field keeps escapes", json_string_field(R"({"t":"a\u4e2d\/b"})", "t"),
       R"(a\u4e2d\/b)"},
      {"string field stops at escaped quote", json_string_field(R"({"t":"a\"b"})", "t"), "a\\"},
      {"raw field", json_raw_field(reply, "uin"), "123"},
      {"raw field of last member", json_raw_field(reply, "last"), "5}"},
      {"raw field without a comma after", json_raw_field(R"({"a":1})", "a"), ""},
      {"raw field at any depth", json_raw_field(R"({"a":{"b":{"k":7,"z":1}}})", "k"), "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(JsonStringDecoded, ReadsTheWholeStringAndDecodesItsEscapes) {
  struct Case {
    std::string name, text, key, expected;
  };
  const std::vector<Case> cases = {
      {"plain", R"({"uin":1,"nick":"Bob","x":2})", "nick", "Bob"},
      {"key case ignored", R"({"Nick":"Bob"})", "nick", "Bob"},
      {"escaped quote and backslash", R"({"nick":"a\"b\\c","uin":7})", "nick", "a\"b\\c"},
      {"quote at the end", R"({"nick":"say \"hi\"","uin":7})", "nick", "say \"hi\""},
      {"backslash at the end", R"({"nick":"a\\","uin":7})", "nick", "a\\"},
      {"short escapes", R"({"t":"\/\b\f\n\r\t"})", "t", "/\b\f\n\r\t"},
      {"unicode escapes", R"({"t":"\u4e2d\u4E2Dx"})", "t", g("中") + g("中") + "x"},
      {"ascii escapes kept, quote included", R"({"t":"a\u0020\u0022b"})", "t", "a \"b"},
      {"escape GBK cannot hold dropped", R"({"t":"a\u0e01\ud83d\ude00b"})", "t", "ab"},
      {"NUL escape dropped", R"({"t":"a\u0000b"})", "t", "ab"},
      {"not an escape kept", R"({"t":"a\uzz","x":1})", "t", "a\\uzz"},
      {"GBK trail byte 0x5C is no backslash", "{\"t\":\"" + kTrailBackslash + "\"}", "t",
       kTrailBackslash},
      {"no closing quote", R"({"t":"abc)", "t", ""},
      {"escape at the very end", "{\"t\":\"abc\\", "t", ""},
      {"missing key", R"({"u":"abc"})", "t", ""},
      {"empty", R"({"t":""})", "t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_decoded(c.text, c.key), c.expected) << c.name;
}

TEST(SplitText, CutsAtSeparatorsOnCharacterBoundaries) {
  using Pieces = std::vector<std::string>;
  struct Case {
    std::string text, separator;
    Pieces expected;
  };
  // A trailing separator adds no empty last piece, but a leading or doubled one does. Separator
  // letters fold case, so "a" splits "xAy", yet the trail byte 'A' of 81 41 is never a separator.
  const std::vector<Case> cases = {
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,b,", ",", {"a", "b"}},
      {"a,,b", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"},{a},{b", "},{", {"", "a", "b"}},
      {"xAy", "a", {"x", "y"}},
      {kTrailBackslash + "\\" + kTrailBackslash, "\\", {kTrailBackslash, kTrailBackslash}},
      {"1" + kTrailUpperA + "2", "A", {"1" + kTrailUpperA + "2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_text(c.text, c.separator), c.expected) << c.text;
}

TEST(ConvertCharset, ConvertsAndNeverLosesTheRestOfTheText) {
  struct Case {
    std::string name, input, from, to, expected;
  };
  // Characters the target cannot hold become '?'. Malformed input bytes and a cut character at the
  // end are dropped. Charset names match regardless of case, and an unknown name yields an empty
  // string.
  const std::vector<Case> cases = {
      {"utf8 to gbk",
       "a\xE4\xB8\xAD"
       "b",
       "UTF-8", "GBK",
       "a\xD6\xD0"
       "b"},
      {"lower-case gbk name", "\xE4\xB8\xAD", "UTF-8", "gbk", "\xD6\xD0"},
      {"gbk to utf8", "\xD6\xD0", "GBK", "UTF-8", "\xE4\xB8\xAD"},
      {"unmappable becomes question mark",
       "a\xE0\xB8\x81"
       "b",
       "UTF-8", "GBK", "a?b"},
      {"emoji becomes question mark",
       "a\xF0\x9F\x98\x80"
       "b",
       "UTF-8", "GBK", "a?b"},
      {"malformed byte skipped",
       "a\xFF"
       "b\xE4\xB8\xAD",
       "UTF-8", "GBK", "ab\xD6\xD0"},
      {"cut character at the end dropped", "ab\xE4\xB8", "UTF-8", "GBK", "ab"},
      {"empty", "", "UTF-8", "GBK", ""},
      {"unknown charset", "abc", "NO-SUCH-CHARSET", "GBK", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_charset(c.input, c.from, c.to), c.expected) << c.name;
  }
  EXPECT_EQ(gbk_to_utf8(utf8_to_gbk("机器人")), "机器人");
}

TEST(ConvertCharset, ConcurrentCallersGetTheSameResult) {
  const std::string utf8 = "QQ\xE6\x9C\xBA\xE5\x99\xA8\xE4\xBA\xBA\xF0\x9F\x98\x80";
  const std::string expected = convert_charset(utf8, "UTF-8", "GBK");
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so no counter is shared between threads.
  std::vector<int> mismatches(6, 0);
  // Six threads each convert the same text 300 times in both directions; any result that differs
  // from the single-threaded one is counted.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (convert_charset(utf8, "UTF-8", "GBK") != expected) ++mismatches[t];
        // GBK cannot hold the emoji at the end of the input, so the round trip ends in '?' in its
        // place.
        if (gbk_to_utf8(expected) != "QQ\xE6\x9C\xBA\xE5\x99\xA8\xE4\xBA\xBA?") ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

TEST(UnescapeUnicode, ReplacesEscapesAndDropsBadOnes) {
  struct Case {
    std::string name, input, expected;
  };
  // Escapes are removed when they are short, hold non-hex digits, or decode to a space, the
  // full-width space, an unmappable code or a surrogate. Text produced by one escape is not
  // scanned again, so a decoded backslash does not start a new escape.
  const std::vector<Case> cases = {
      {"chinese", "x\\u4e2dy", "x" + g("中") + "y"},
      {"upper-case U and digits", "\\U4E2D", g("中")},
      {"ascii letter", "\\u0041", "A"},
      {"short escape at the end removed", "ab\\u00", "ab"},
      {"invalid digits removed", "a\\uzzzzb", "ab"},
      {"space escape removed", "a\\u0020b", "ab"},
      {"full-width space escape removed", "a\\u3000b", "ab"},
      {"unmappable removed", "a\\u0e01b", "ab"},
      {"surrogate pair removed", "a\\ud83d\\ude00b", "ab"},
      {"every occurrence replaced", "\\u4e2d-\\u4E2D", g("中") + "-" + g("中")},
      {"produced text never starts an escape", "\\u005cu0041", "\\u0041"},
      {"backslash trail byte is no escape", kTrailBackslash + "u0041", kTrailBackslash + "u0041"},
      {"nothing to do", "plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_unicode(c.input), c.expected) << c.name;
}

TEST(CodeUnitToGbk, ConvertsOneCodeUnit) {
  struct Case {
    std::uint32_t code;
    std::string expected;
  };
  // Space, the full-width space, NUL, a lone surrogate and unmappable codes give "". 0x10041 gives
  // the same "A" as 0x41.
  const std::vector<Case> cases = {
      {0x4E2D, "\xD6\xD0"}, {0x41, "A"},  {0x20, ""},     {0x3000, ""}, {0, ""},
      {0xD800, ""},         {0x0E01, ""}, {0x10041, "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_unit_to_gbk(c.code), c.expected) << c.code;
}

TEST(ConvertBase, ConvertsExactlyAndReportsErrors) {
  const std::string bad_base = g("参数错误-进制只能在2-36之间");
  struct Case {
    std::string digits;
    int source, target;
    std::string expected;
  };
  // Bases outside 2 to 36 give the base error. An invalid digit gives a message quoting the digits
  // upper-cased and naming the base in words. Empty or all-zero input gives "0", full-width digits
  // are accepted, and output digits are upper case. For example "zz" in base 36 is 35*36+35 =
  // 1295, which is 10100001111 in binary.
  const std::vector<Case> cases = {
      {"ff", 16, 10, "255"},
      {"255", 10, 16, "FF"},
      {"", 16, 10, "0"},
      {"0000", 16, 10, "0"},
      {"ff", 37, 10, bad_base},
      {"ff", 16, 1, bad_base},
      {"ab", 16, 16, "AB"},
      {g("ｆｆ"), 16, 10, "255"},
      {"zz", 36, 2, "10100001111"},
      {"1g", 16, 10, g("参数错误-1G不是一个有效的十六进制数！")},
      {"9", 8, 10, g("参数错误-9不是一个有效的八进制数！")},
      {"z!", 36, 10, g("参数错误-Z!不是一个有效的三十六进制数！")},
      {"123456789012345678901234567890", 10, 16, "18EE90FF6C373E0EE4E3F0AD2"},
      // Far beyond any machine word, both ways.
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 16, 10, "340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", 10, 16, "100000000000000000000000000000000"},
      {"1" + std::string(100, '0'), 2, 16, "10" + std::string(24, '0')},
      {"0000000000000000000000000000000000000000000000000001", 2, 10, "1"},
      {"10000", 16, 10, "65536"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_base(c.digits, c.source, c.target), c.expected)
        << c.digits << " " << c.source << "->" << c.target;
  }
}

TEST(LeadingInteger, ReadsTheLeadingNumber) {
  struct Case {
    std::string text;
    long long expected;
  };
  // Leading spaces are skipped, the full-width one included. Full-width digits and minus count,
  // and reading stops at the first non-digit. Text without a number gives 0, and values outside
  // long long clamp to LLONG_MAX or LLONG_MIN.
  const std::vector<Case> cases = {
      {"42", 42},
      {"  -17abc", -17},
      {"+5", 5},
      {"abc", 0},
      {"", 0},
      {g("　５０％"), 50},
      {g("－３"), -3},
      {"99999999999999999999999", LLONG_MAX},
      {"-99999999999999999999999", LLONG_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_integer(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace novrel
