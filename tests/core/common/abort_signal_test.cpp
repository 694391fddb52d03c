/*
 * Checks that an AbortSignal raised twice, first from another thread, runs each callback whose
 * subscription is still held exactly once, skips reset ones, and runs a callback subscribed after
 * the raise immediately.
 */
#include "core/common/abort_signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace novrel {
namespace {

TEST(AbortSignal, RunsEachLiveSubscriberOnceAndLateOnesAtOnce) {
  AbortSignal signal;
  int kept = 0;
  int dropped = 0;
  int moved = 0;
  AbortSignal::Subscription keep = signal.subscribe([&] { ++kept; });
  AbortSignal::Subscription drop = signal.subscribe([&] { ++dropped; });
  AbortSignal::Subscription source = signal.subscribe([&] { ++moved; });
  // The moved-to subscription keeps the callback registered, which is why moved ends at 1.
  AbortSignal::Subscription target = std::move(source);
  source.reset();  // an emptied subscription no longer speaks for the callback
  drop.reset();
  EXPECT_FALSE(signal.raised());

  std::thread raiser([&] { signal.raise(); });
  raiser.join();
  signal.raise();
  EXPECT_TRUE(signal.raised());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  AbortSignal::Subscription after = signal.subscribe([&] { ++late; });
  EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace novrel
