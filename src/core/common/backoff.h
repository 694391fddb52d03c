// The waits between reconnection attempts: base, doubling each time up to max; reset() after a
// success starts over from base. Not thread-safe: one supervisor thread owns it.
#pragma once

#include <algorithm>
#include <chrono>

namespace novrel {

class Backoff {
 public:
  Backoff(std::chrono::milliseconds base, std::chrono::milliseconds max)
      : base_(base), max_(max), next_(base) {}
  std::chrono::milliseconds next() {
    const std::chrono::milliseconds wait = next_;
    next_ = std::min(next_ * 2, max_);
    return wait;
  }
  void reset() { next_ = base_; }

 private:
  std::chrono::milliseconds base_;
  std::chrono::milliseconds max_;
  std::chrono::milliseconds next_;
};

}  // namespace novrel
