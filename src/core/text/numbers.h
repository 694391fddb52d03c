// Numbers written as GBK digit texts. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace novrel {

// The digits read in base `source` (2..36, full-width digits and either letter case taken)
// and written in base `target`, exactly whatever their length, upper case, no leading zeros
// ("0" for zero and for no digits). A base out of range or an invalid digit gives an error
// text instead, the one the function commands show.
std::string convert_base(std::string_view digits, int source, int target);

// Leading decimal number of a text (blanks and a sign allowed, full-width forms count as
// ASCII); 0 when there is none. Saturates instead of overflowing.
long long leading_integer(std::string_view text);

}  // namespace novrel
