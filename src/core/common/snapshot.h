// A value published as immutable snapshots: readers get the old or the new value whole.
#pragma once

#include <memory>
#include <mutex>

namespace novrel {

template <class T>
class Snapshot {
 public:
  Snapshot() : current_(std::make_shared<const T>()) {}
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void publish(T value) {
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> current_;
};

}  // namespace novrel
