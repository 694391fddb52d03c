/*
 * Implements AbortSignal. raise flips raised_ once and runs the stored callbacks under the mutex,
 * and a Subscription removes its callback by id when it is reset or destroyed.
 */
#include "core/common/abort_signal.h"

#include <utility>

namespace novrel {

AbortSignal::Subscription::Subscription(Subscription&& other) noexcept
    : signal_(std::exchange(other.signal_, nullptr)), id_(std::exchange(other.id_, 0)) {}

AbortSignal::Subscription& AbortSignal::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Drops this subscription's own callback before taking over the other's.
    reset();
    signal_ = std::exchange(other.signal_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void AbortSignal::Subscription::reset() {
  if (signal_) signal_->unsubscribe(id_);
  signal_ = nullptr;
  id_ = 0;
}

void AbortSignal::raise() {
  std::lock_guard lock(mutex_);
  // exchange lets only the first raise run the callbacks. Clearing them afterwards means a later
  // unsubscribe finds nothing to remove.
  if (raised_.exchange(true)) return;
  for (auto& [id, on_raise] : subscribers_) on_raise();
  subscribers_.clear();
}

AbortSignal::Subscription AbortSignal::subscribe(std::function<void()> on_raise) {
  std::lock_guard lock(mutex_);
  if (raised_.load()) {
    // Already raised: the callback runs now, under the lock. The empty Subscription returned has
    // no signal, so its reset does nothing.
    on_raise();
    return {};
  }
  const std::uint64_t id = next_id_++;
  subscribers_.emplace(id, std::move(on_raise));
  return {this, id};
}

void AbortSignal::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

}  // namespace novrel
