// A one-way "give up now" that a long wait can subscribe to. Raising it runs every
// subscriber once, on the raising thread, so a waiter blocked on its own condition can be
// woken at once instead of watching a flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace novrel {

class AbortSignal {
 public:
  // Ends its subscription when it goes away: once the destructor returns, the callback is
  // neither running nor ever run again.
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset();

   private:
    friend class AbortSignal;
    Subscription(AbortSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}

    AbortSignal* signal_ = nullptr;
    std::uint64_t id_ = 0;
  };

  AbortSignal() = default;
  AbortSignal(const AbortSignal&) = delete;
  AbortSignal& operator=(const AbortSignal&) = delete;

  bool raised() const { return raised_.load(); }
  // Sets the signal for good and runs the subscribers; later calls do nothing.
  void raise();

  // Runs `on_raise` when the signal is raised, or before returning when it already is. The
  // callback must be quick and must not touch this signal.
  [[nodiscard]] Subscription subscribe(std::function<void()> on_raise);

 private:
  void unsubscribe(std::uint64_t id);

  std::mutex mutex_;  // held while subscribers run, so unsubscribing waits for them
  std::atomic<bool> raised_{false};
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> subscribers_;
};

}  // namespace novrel
