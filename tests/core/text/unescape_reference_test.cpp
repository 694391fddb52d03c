// The \u decoder agrees byte for byte with the first, quadratic one on random texts made of the
// pieces that make escapes interact: escapes that decode to a backslash or a "u", short and
// invalid escapes, full-width digits, GBK characters whose trail byte is a backslash, and a
// lone lead byte at the end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/unescape.h"
#include "support/quadratic_unescape.h"

namespace novrel {
namespace {

std::string random_text(std::mt19937& random, std::size_t pieces) {
  static const std::vector<std::string> kPieces = {"\\u",
                                                   "\\U",
                                                   "\\",
                                                   "u",
                                                   "U",
                                                   "0",
                                                   "00",
                                                   "4e2d",
                                                   "4E2D",
                                                   "005C",
                                                   "005c",
                                                   "0075",
                                                   "0055",
                                                   "0020",
                                                   "3000",
                                                   "0041",
                                                   "d83d",
                                                   "zz",
                                                   "a",
                                                   " ",
                                                   "\\u4e2d",
                                                   "\\u005C",
                                                   "\\u0075",
                                                   "\\u00",
                                                   "\\u0041",
                                                   "\xD6\xD0" /* 中 */,
                                                   "\xA3\xB1" /* full-width 1 */,
                                                   "\x81\x5C" /* trail \ */,
                                                   "\xA3\xC1" /* full-width A */,
                                                   ",",
                                                   "\"",
                                                   "}]"};
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) text += kPieces[pick(random)];
  if (random() % 8 == 0) text += '\x81';  // a lead byte without its trail
  return text;
}

TEST(UnescapeUnicode, AgreesWithTheQuadraticDecoderOnRandomTexts) {
  std::mt19937 random(20261217);
  int mismatches = 0;
  for (int round = 0; round < 20000 && mismatches < 5; ++round) {
    const std::size_t pieces = round % 100 == 0 ? 400 : random() % 24;
    const std::string text = random_text(random, pieces);
    const std::string expected = testing::quadratic_unescape_unicode(text);
    const std::string actual = unescape_unicode(text);
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << "text [" << text << "] gives [" << actual << "], expected [" << expected
                    << "]";
    }
  }
}

TEST(UnescapeUnicode, AgreesWithTheQuadraticDecoderOnChainedEscapes) {
  const std::vector<std::string> texts = {
      "\\u005Cu0041\\u0041",       // a decoded backslash makes a later escape
      "\\\\u0020u4e2d\\u4e2d",     // a removed escape joins its neighbours
      "\\u00 \\u0041",             // a short escape swallows a longer one's start
      "\\u0075\\u\\u0075",         // a decoded "u" after a backslash
      "\\u\\u\\u\\u\\u\\u\\u\\u",  // overlapping occurrences
      "x\\u00",                    // a short escape at the end
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(unescape_unicode(text), testing::quadratic_unescape_unicode(text)) << text;
  }
}

}  // namespace
}  // namespace novrel
