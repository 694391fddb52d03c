#include "core/common/timestamp.h"

#include <chrono>

namespace novrel {

std::string timestamp_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace novrel
