// Generated reply databases and chat messages for the benchmarks: random GBK texts of common
// Chinese characters with a few ASCII letters, a third of the messages holding a keyword.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "core/robot/word_database.h"

namespace novrel::bench {

class TextMaker {
 public:
  explicit TextMaker(unsigned seed) : random_(seed) {}

  // One character: lead B0..D7, trail A1..FE, or now and then an ASCII letter.
  std::string character() {
    if (pick(8) == 0) return std::string(1, static_cast<char>((pick(2) ? 'a' : 'A') + pick(26)));
    std::string two(2, '\0');
    two[0] = static_cast<char>(0xB0 + pick(0xD7 - 0xB0 + 1));
    two[1] = static_cast<char>(0xA1 + pick(0xFE - 0xA1 + 1));
    return two;
  }
  std::string text(std::size_t min_chars, std::size_t max_chars) {
    std::string out;
    const std::size_t count = min_chars + pick(max_chars - min_chars + 1);
    for (std::size_t i = 0; i < count; ++i) out += character();
    return out;
  }
  std::size_t pick(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

 private:
  std::mt19937 random_;
};

// `count` pairs: keywords of 2 to 4 characters, replies of 3 to 12.
inline std::vector<WordPair> make_pairs(std::size_t count) {
  TextMaker maker(static_cast<unsigned>(count));
  std::vector<WordPair> pairs;
  pairs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) pairs.push_back({maker.text(2, 4), maker.text(3, 12)});
  return pairs;
}

// Chat-sized messages, a third of them holding a keyword of `pairs`.
inline std::vector<std::string> make_messages(const std::vector<WordPair>& pairs,
                                              std::size_t count = 1024) {
  TextMaker maker(99);
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < count; ++i) {
    std::string message = maker.text(4, 20);
    if (i % 3 == 0) message += pairs[maker.pick(pairs.size())].keyword + maker.text(0, 5);
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace novrel::bench
