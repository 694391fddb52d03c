// The "\u" decoder of reply texts that carry their non-ASCII characters as escapes.
// Pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace novrel {

// Every "\u" of the input (letter case ignored) with the up to six characters from it (the
// escape) is replaced, wherever that escape occurs in the working text, by the character its
// last four characters give as hexadecimal digits; an escape with invalid digits or of a
// character GBK cannot hold is removed. Characters put in never start a new escape of the input.
std::string unescape_unicode(std::string_view text);

}  // namespace novrel
