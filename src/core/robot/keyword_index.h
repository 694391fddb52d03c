// An Aho–Corasick automaton over the keywords of the reply database. Given a GBK message it
// finds the keywords of greatest byte length that the message contains, with the robot's
// "contains": ASCII letters regardless of case, every other byte exact, and a match only where
// both its ends fall on character boundaries of the message. The empty keyword is contained,
// with length 0, in every non-empty message. Keywords equal up to letter case share one entry.
// Immutable once built, so any number of threads may search it at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace novrel {

// A message prepared for searching: single-byte characters with a-z turned into A-Z, and a
// flag for every position 0..size() telling whether a character starts (or the text ends)
// there.
class FoldedMessage {
 public:
  explicit FoldedMessage(std::string_view message);

  std::string_view text() const { return folded_; }
  bool boundary(std::size_t position) const { return boundary_[position] != 0; }

 private:
  std::string folded_;
  std::vector<unsigned char> boundary_;
};

// Folds a keyword the same way (its own characters decide which bytes are letters).
std::string fold_keyword(std::string_view keyword);

// The best keywords found so far across one or more indexes.
struct KeywordMatch {
  std::int64_t length = -1;          // byte length of the best keywords; -1: none yet
  std::vector<std::uint32_t> items;  // item numbers (offset included) of those keywords
};

class KeywordIndex {
 public:
  KeywordIndex();
  // Item i has the keyword keywords[i]; items are reported as `offset` + i.
  KeywordIndex(std::span<const std::string_view> keywords, std::uint32_t offset);

  // Merges this index's best keywords for `message` into `match`: longer ones replace what is
  // there, equally long ones are added (each item once, in item order within this index).
  void collect(const FoldedMessage& message, KeywordMatch& match) const;

  std::size_t item_count() const { return item_count_; }
  std::size_t state_count() const { return label_.size(); }

 private:
  std::uint32_t step(std::uint32_t state, unsigned char byte) const;
  void add_group(std::uint32_t group, std::int64_t length, KeywordMatch& match,
                 std::vector<std::uint32_t>& groups) const;

  std::uint32_t offset_ = 0;
  std::size_t item_count_ = 0;

  // States numbered breadth first; the children of a state are consecutive, sorted by label.
  std::vector<std::uint32_t> first_child_;
  std::vector<std::uint16_t> child_count_;
  std::vector<unsigned char> label_;
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> output_;  // nearest keyword state along the fail links, 0: none
  std::vector<std::int32_t> group_;    // keyword group ending here, -1: none
  std::uint32_t root_next_[256] = {};

  // Group g: keyword length, and its items group_items_[group_begin_[g] .. group_begin_[g+1]).
  std::vector<std::uint32_t> group_length_;
  std::vector<std::uint32_t> group_begin_;
  std::vector<std::uint32_t> group_items_;
  std::vector<std::uint32_t> empty_keyword_items_;
};

}  // namespace novrel
