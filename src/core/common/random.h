// Random draws for the requests: one thread-safe generator for the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace novrel {

int random_int(int low, int high);  // uniform in [low, high]
std::string random_digits();        // 16 decimal digits
std::string random_hex6();          // 6 upper-case hexadecimal digits

// The message id sequence: a random R from 1000 to 9999 followed by "0000", then +1 each
// call. Safe for concurrent callers; never hands out the same id twice.
class MessageIdSequence {
 public:
  std::string next();

 private:
  std::mutex mutex_;
  std::uint64_t last_ = 0;  // 0: nothing handed out yet
};

}  // namespace novrel
