// The ids of the last messages seen, so that a message the network delivers twice is answered
// once. Holds at most `capacity` ids: the oldest is forgotten when a new one comes. One
// thread (the network's event thread).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace novrel {

class RecentIds {
 public:
  static constexpr std::size_t kCapacity = 1000;

  explicit RecentIds(std::size_t capacity = kCapacity) : ring_(capacity) {}

  // True the first time `id` is seen among the last `capacity` ids, and remembers it. An
  // empty id (the network gave none) is always new and never remembered.
  bool first_time(const std::string& id) {
    if (id.empty()) return true;
    if (seen_.count(id) != 0) return false;
    std::string& slot = ring_[next_];
    if (!slot.empty()) seen_.erase(slot);
    slot = id;
    seen_.insert(id);
    next_ = (next_ + 1) % ring_.size();
    return true;
  }

 private:
  std::vector<std::string> ring_;
  std::unordered_set<std::string> seen_;
  std::size_t next_ = 0;
};

}  // namespace novrel
