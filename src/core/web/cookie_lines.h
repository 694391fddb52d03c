// Reading the Set-Cookie lines of a raw response header block.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace novrel {

// "name=value; name=value" of the cookies this response sets, in header order. A cookie is
// listed only when a ";" follows its value and the value is not empty.
std::string received_cookie_text(std::string_view header_block);

// One Netscape cookie-file line per Set-Cookie line, each cookie stored as if it had been
// set for "http://" + host (host-only unless a matching domain attribute widens it).
// Cookies with characters the line format cannot carry are left out.
std::vector<std::string> cookie_store_lines(std::string_view header_block, std::string_view host,
                                            std::time_t now);

}  // namespace novrel
