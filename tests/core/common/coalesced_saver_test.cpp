/*
 * Tests CoalescedSaver. The first request saves at once on the saver's own thread. Requests
 * arriving within the window are merged into one later save. stop_and_flush waits for a running
 * save, performs one pending save on the calling thread and ignores any request made after it.
 */
#include "core/common/coalesced_saver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace novrel {
namespace {

using namespace std::chrono_literals;

// Waits for the condition with a deadline (the saver's thread does the work).
template <class Condition>
bool eventually(Condition condition) {
  // Ten seconds bounds each wait, so a saver that never acts fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(CoalescedSaver, FirstRequestSavesAtOnceLaterOnesAreGatheredUntilTheStop) {
  std::atomic<int> saved{0};
  std::atomic<std::thread::id> last_thread{};
  // A window far longer than the test: everything after the first save waits for the stop.
  CoalescedSaver saver(
      [&] {
        last_thread = std::this_thread::get_id();
        ++saved;
      },
      24h);
  saver.request();
  ASSERT_TRUE(eventually([&] { return saved == 1; }));
  EXPECT_NE(last_thread.load(), std::this_thread::get_id());
  // These five requests fall inside the 24-hour window, so none is saved before the stop and saved
  // stays at 1.
  for (int i = 0; i < 5; ++i) saver.request();
  EXPECT_EQ(saved, 1);
  saver.stop_and_flush();
  EXPECT_EQ(saved, 2) << "the gathered requests give one save at the stop";
  EXPECT_EQ(last_thread.load(), std::this_thread::get_id());
  saver.request();  // after the stop: nothing
  saver.stop_and_flush();
  EXPECT_EQ(saved, 2);
  EXPECT_EQ(saver.saves(), 2);
}

TEST(CoalescedSaver, GatheredRequestsAreSavedOnceTheWindowHasPassed) {
  std::atomic<int> saved{0};
  CoalescedSaver saver([&] { ++saved; }, 20ms);
  saver.request();
  ASSERT_TRUE(eventually([&] { return saved == 1; }));
  saver.request();
  saver.request();
  ASSERT_TRUE(eventually([&] { return saved == 2; }));
  saver.stop_and_flush();
  EXPECT_EQ(saved, 2) << "nothing was pending at the stop";
}

TEST(CoalescedSaver, StopWaitsForTheSaveInProgress) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  CoalescedSaver saver(
      [&] {
        inside = true;
        while (!release) std::this_thread::yield();
        ++finished;
      },
      24h);
  saver.request();
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  // The release comes from another thread while stop_and_flush blocks. finished reaching 1 shows
  // that the stop returned only after the save had ended.
  std::thread releaser([&] { release = true; });
  saver.stop_and_flush();
  releaser.join();
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace novrel
