// Percent-encoding of query values and form bodies. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace novrel {

// The GBK text as UTF-8 with every byte but ASCII digits and letters written as %XX
// (upper-case hexadecimal); spaces never become '+'.
std::string url_encode(std::string_view gbk);
std::string url_decode(std::string_view encoded);  // %XX decoded; '+' left as is

}  // namespace novrel
