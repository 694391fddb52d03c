// Keyword/reply pairs packed into one byte buffer: pair i is its keyword's bytes followed by its
// reply's, found through two 32-bit numbers. Eight bytes a pair beside the texts themselves,
// where a std::string pair costs 64 and often two heap blocks. Filled once, then read only,
// so any number of threads may read it at once.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/large_buffer.h"

namespace novrel {

class PairStore {
 public:
  // The most text bytes a store holds.
  static constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();

  void reserve(std::size_t pairs, std::size_t bytes) {
    bytes_.reserve(bytes);
    start_.reserve(pairs + 1);
    keyword_length_.reserve(pairs);
  }
  // False (nothing stored) when the store would grow beyond kMaxBytes.
  bool append(std::string_view keyword, std::string_view reply) {
    if (kMaxBytes - bytes_.size() < keyword.size() + reply.size()) return false;
    bytes_.append(keyword);
    bytes_.append(reply);
    keyword_length_.push_back(static_cast<std::uint32_t>(keyword.size()));
    start_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    return true;
  }
  bool append_all(const PairStore& other) {
    for (std::size_t i = 0; i < other.size(); ++i) {
      if (!append(other.keyword(i), other.reply(i))) return false;
    }
    return true;
  }
  void shrink_to_fit() {
    bytes_.shrink_to_fit();
    start_.shrink_to_fit();
    keyword_length_.shrink_to_fit();
  }

  std::size_t size() const { return keyword_length_.size(); }
  std::size_t text_bytes() const { return bytes_.size(); }
  std::string_view keyword(std::size_t i) const {
    return std::string_view(bytes_).substr(start_[i], keyword_length_[i]);
  }
  std::string_view reply(std::size_t i) const {
    const std::size_t from = start_[i] + keyword_length_[i];
    return std::string_view(bytes_).substr(from, start_[i + 1] - from);
  }

 private:
  LargeString bytes_;
  LargeVector<std::uint32_t> start_{0};  // pair i spans start_[i] .. start_[i + 1]
  LargeVector<std::uint32_t> keyword_length_;
};

}  // namespace novrel
