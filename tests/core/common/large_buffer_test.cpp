#include "core/common/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace novrel {
namespace {

std::uint32_t value_at(std::size_t i) {
  return static_cast<std::uint32_t>(i * 2654435761u);
}

// A vector that grows from heap memory into mappings of its own, is copied, and shrinks back
// onto the heap keeps every element on the way.
TEST(LargeBuffer, VectorKeepsItsElementsBetweenHeapAndMappings) {
  const std::size_t count = 3 * kLargeBufferBytes / sizeof(std::uint32_t) + 1001;
  LargeVector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < count; ++i) numbers.push_back(value_at(i));
  const LargeVector<std::uint32_t> copy = numbers;

  numbers.resize(1000);
  numbers.shrink_to_fit();
  for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], value_at(i)) << i;
  ASSERT_EQ(copy.size(), count);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(copy[i], value_at(i)) << i;
}

// A mapping that is not a whole number of pages is writable to its last byte.
TEST(LargeBuffer, EveryByteOfAnOddSizedBufferIsUsable) {
  for (const std::size_t size :
       {kLargeBufferBytes, kLargeBufferBytes + 1, 3 * kLargeBufferBytes - 5}) {
    LargeVector<char> bytes(size, 'x');
    bytes.back() = 'y';
    EXPECT_EQ(bytes.front(), 'x');
    EXPECT_EQ(bytes.back(), 'y');
  }
}

TEST(LargeBuffer, StringOfManyMegabytesMovesAndCompares) {
  LargeString text;
  while (text.size() < 2 * kLargeBufferBytes) text.append("0123456789abcdef");
  text.append("end");
  LargeString moved = std::move(text);
  const LargeString copied = moved;
  EXPECT_EQ(std::string_view(moved), std::string_view(copied));
  EXPECT_EQ(std::string_view(copied).substr(copied.size() - 5), "efend");
}

}  // namespace
}  // namespace novrel
