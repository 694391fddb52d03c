#pragma once

#include <string>

namespace novrel {

// The current Unix time in milliseconds, as decimal digits (the t= of the requests).
std::string timestamp_ms();

}  // namespace novrel
