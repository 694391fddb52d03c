// A trie over the keywords of the reply database. Given a GBK message it finds the keywords of
// greatest byte length that the message contains, with the robot's "contains": ASCII letters
// regardless of case, every other byte exact, and a match only where both its ends fall on
// character boundaries of the message. The empty keyword is contained, with length 0, in every
// non-empty message. Keywords equal up to letter case share one entry.
// Compact: about five bytes a trie state (states numbered breadth first, so a state's children
// are found from two neighbouring numbers), a bit for the states where a keyword ends, and four
// bytes an item. A lookup walks the trie from each character of the message; chat messages are
// short and the walk ends where no keyword goes on, so that stays cheap for a million keywords.
// Immutable once built, so any number of threads may search it at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/large_buffer.h"
#include "core/robot/pair_store.h"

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
  // Item i has the keyword pairs.keyword(i); items are reported as `offset` + i.
  KeywordIndex(const PairStore& pairs, std::uint32_t offset);

  // Merges this index's best keywords for `message` into `match`: longer ones replace what is
  // there, equally long ones are added (each item once, in item order within this index).
  void collect(const FoldedMessage& message, KeywordMatch& match) const;

  std::size_t item_count() const { return item_count_; }
  std::size_t state_count() const { return label_.size(); }

 private:
  // The child of `state` along `byte`, or 0 for none.
  std::uint32_t child(std::uint32_t state, unsigned char byte) const;
  bool keyword_ends(std::uint32_t state) const { return (ends_[state / 64] >> (state % 64)) & 1u; }
  // The number of the keyword ending at `state` (which must end one): the states where
  // keywords end, counted in state order.
  std::uint32_t keyword_at(std::uint32_t state) const;

  std::uint32_t offset_ = 0;
  std::size_t item_count_ = 0;

  // State 0 is the root; the children of state s are first_child_[s] .. first_child_[s + 1],
  // sorted by label.
  LargeVector<std::uint32_t> first_child_;
  LargeVector<unsigned char> label_;
  LargeVector<std::uint64_t> ends_;         // a bit per state: a keyword ends there
  LargeVector<std::uint32_t> ends_before_;  // keywords ending in the states before word w
  std::uint32_t root_next_[256] = {};

  // Keyword k: its items keyword_items_[keyword_begin_[k] .. keyword_begin_[k + 1]).
  LargeVector<std::uint32_t> keyword_begin_;
  LargeVector<std::uint32_t> keyword_items_;
  std::vector<std::uint32_t> empty_keyword_items_;
};

}  // namespace novrel
