/*
 * Round-trips URL escaping. Every byte except ASCII letters and digits becomes an upper-case %XX
 * escape of the text's UTF-8 form. Decoding accepts lower-case hex and leaves plus signs and
 * broken escapes as they are.
 */
#include "core/web/url_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/charset.h"

namespace novrel {
namespace {

std::string g(const char* utf8) {
  return utf8_to_gbk(utf8);
}

TEST(UrlCodec, EncodesEveryByteButDigitsAndLetters) {
  struct Case {
    std::string gbk, expected;
  };
  const std::vector<Case> cases = {
      {g("中"), "%E4%B8%AD"},   {" ", "%20"}, {"\n", "%0A"}, {"a-Z9", "a%2DZ9"},
      {"_.~+", "%5F%2E%7E%2B"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode(c.gbk), c.expected) << c.gbk;
    EXPECT_EQ(url_decode(c.expected), gbk_to_utf8(c.gbk)) << c.expected;
  }
  EXPECT_EQ(url_decode("a+b%2b%zz%4"), "a+b+%zz%4");
}

}  // namespace
}  // namespace novrel
