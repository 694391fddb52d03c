/*
 * Checks the MD5 helpers against fixed digests of the empty string and "abc", both as upper-case
 * hex and as sixteen raw bytes.
 */
#include "core/digest/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace novrel {
namespace {

TEST(Md5, MatchesKnownDigests) {
  EXPECT_EQ(md5_hex_upper(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5_hex_upper("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(md5_raw("abc").size(), 16u);
  EXPECT_EQ(md5_raw("abc").substr(0, 2), std::string("\x90\x01", 2));
}

}  // namespace
}  // namespace novrel
