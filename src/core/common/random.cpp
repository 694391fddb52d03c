#include "core/common/random.h"

#include <chrono>
#include <random>

namespace novrel {
namespace {

class RandomSource {
 public:
  static RandomSource& instance() {
    static RandomSource source;
    return source;
  }
  int uniform(int low, int high) {
    std::lock_guard lock(mutex_);
    return std::uniform_int_distribution<int>(low, high)(engine_);
  }

 private:
  RandomSource() {
    std::random_device device;
    const auto clock = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), device(), static_cast<unsigned>(clock),
                       static_cast<unsigned>(clock >> 32)};
    engine_.seed(seed);
  }
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

}  // namespace

std::string random_digits() {
  std::string result;
  for (int i = 0; i < 16; ++i) result += static_cast<char>('0' + random_int(0, 9));
  return result;
}

std::string random_hex6() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (int i = 0; i < 6; ++i) result += kHex[random_int(0, 15)];
  return result;
}

int random_int(int low, int high) {
  return RandomSource::instance().uniform(low, high);
}

std::string MessageIdSequence::next() {
  std::lock_guard lock(mutex_);
  if (last_ == 0) {
    last_ = static_cast<std::uint64_t>(random_int(1000, 9999)) * 10000;
  } else {
    ++last_;
  }
  return std::to_string(last_);
}


}  // namespace novrel
