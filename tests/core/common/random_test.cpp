/*
 * Checks the shapes of the random helpers' outputs. It also checks that MessageIdSequence starts
 * at a random multiple of 10000 and hands out consecutive ids, even across threads.
 */
#include "core/common/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common/timestamp.h"

namespace novrel {
namespace {

TEST(RandomTexts, HaveTheirShapes) {
  for (int i = 0; i < 50; ++i) {
    const std::string digits = random_digits();
    ASSERT_EQ(digits.size(), 16u);
    EXPECT_TRUE(
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }));
    const std::string hex = random_hex6();
    ASSERT_EQ(hex.size(), 6u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    const int value = random_int(3, 5);
    EXPECT_GE(value, 3);
    EXPECT_LE(value, 5);
  }
  const std::string stamp = timestamp_ms();
  EXPECT_EQ(stamp.size(), 13u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
}

TEST(MessageIdSequence, StartsAtRandomThousandsAndCountsUp) {
  MessageIdSequence sequence;
  const std::string first = sequence.next();
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first.substr(4), "0000");
  // Eight digits ending in 0000, with a start between 10000000 and 99990000, means the first id is
  // k times 10000 for some k from 1000 to 9999.
  const long long start = std::stoll(first);
  EXPECT_GE(start, 10000000);
  EXPECT_LE(start, 99990000);
  EXPECT_EQ(std::stoll(sequence.next()), start + 1);
}

TEST(MessageIdSequence, FiveConcurrentCallersNeverShareAnId) {
  MessageIdSequence sequence;
  constexpr int kThreads = 5;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<long long>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(std::stoll(sequence.next()));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<long long> all;
  for (const auto& ids : drawn) all.insert(ids.begin(), ids.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // There are 10000 distinct ids and they span exactly 9999, so there are no gaps: the threads
  // together drew one consecutive run.
  EXPECT_EQ(*all.rbegin() - *all.begin(), kThreads * kPerThread - 1);
  // The lowest id still sits on a 10000 boundary, so no draw came before the sequence's starting
  // value.
  EXPECT_EQ(*all.begin() % 10000, 0);
}

}  // namespace
}  // namespace novrel
