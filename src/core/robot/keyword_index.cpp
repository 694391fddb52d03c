#include "core/robot/keyword_index.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/text/gbk.h"

namespace novrel {
namespace {

// Folds `text` into `out` (appending) and, when `boundary` is given, marks where each
// character starts. A lead byte with a byte after it opens a two-byte character whose bytes
// stay as they are; any other byte is a character of its own.
template <class Text>
void fold_into(std::string_view text, Text& out, unsigned char* boundary) {
  const std::size_t base = out.size();
  out.append(text);
  char* folded = out.data() + base;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (boundary != nullptr) boundary[pos] = 1;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (gbk_char_length(text, pos) == 2) {
      pos += 2;
      continue;
    }
    if (byte >= 'a' && byte <= 'z') folded[pos] = static_cast<char>(byte - 'a' + 'A');
    ++pos;
  }
  if (boundary != nullptr) boundary[text.size()] = 1;
}

}  // namespace

FoldedMessage::FoldedMessage(std::string_view message) : boundary_(message.size() + 1, 0) {
  folded_.reserve(message.size());
  fold_into(message, folded_, boundary_.data());
}

std::string fold_keyword(std::string_view keyword) {
  std::string folded;
  fold_into(keyword, folded, nullptr);
  return folded;
}

KeywordIndex::KeywordIndex() : first_child_(2, 1), label_(1, 0), ends_(1, 0), ends_before_(1, 0) {}

KeywordIndex::KeywordIndex(const PairStore& pairs, std::uint32_t offset)
    : offset_(offset), item_count_(pairs.size()) {
  // Fold every keyword into one buffer and order the items by folded keyword, then by number.
  LargeString arena;
  LargeVector<std::uint32_t> begin(pairs.size() + 1, 0);
  std::size_t total = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) total += pairs.keyword(i).size();
  arena.reserve(total);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    begin[i] = static_cast<std::uint32_t>(arena.size());
    fold_into(pairs.keyword(i), arena, nullptr);
  }
  begin[pairs.size()] = static_cast<std::uint32_t>(arena.size());

  // Sorting on the first eight bytes packed into a number settles most comparisons without
  // touching the keywords' bytes.
  struct SortKey {
    std::uint64_t prefix;
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t item;
  };
  auto text = [&arena](const SortKey& key) {
    return std::string_view(arena).substr(key.start, key.length);
  };
  LargeVector<SortKey> keys;
  keys.reserve(pairs.size());
  for (std::uint32_t i = 0; i < pairs.size(); ++i) {
    const std::uint32_t length = begin[i + 1] - begin[i];
    if (length == 0) {
      empty_keyword_items_.push_back(offset + i);
      continue;
    }
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      prefix = (prefix << 8) | (b < length ? static_cast<unsigned char>(arena[begin[i] + b]) : 0u);
    }
    keys.push_back(SortKey{prefix, begin[i], length, i});
  }
  begin = LargeVector<std::uint32_t>();
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int by_text = text(a).compare(text(b));
    return by_text < 0 || (by_text == 0 && a.item < b.item);
  });
  // Lay the keywords out again in sorted order: every pass below walks them in that order, one
  // depth at a time, and would otherwise read the bytes from all over the buffer.
  LargeString sorted;
  sorted.reserve(arena.size());
  for (SortKey& key : keys) {
    const auto start = static_cast<std::uint32_t>(sorted.size());
    sorted.append(arena, key.start, key.length);
    key.start = start;
  }
  arena = std::move(sorted);

  // The distinct keywords in sorted order, each with the first of its sorted items and the
  // length of the prefix it shares with the keyword before it.
  struct Distinct {
    std::uint32_t first_key;
    std::uint32_t shared;
    std::uint32_t state;  // during the build: the state of its prefix at the depth reached
  };
  LargeVector<Distinct> distinct;
  for (std::uint32_t k = 0; k < keys.size(); ++k) {
    if (k != 0 && text(keys[k]) == text(keys[k - 1])) continue;
    std::uint32_t shared = 0;
    if (!distinct.empty()) {
      const std::string_view before = text(keys[distinct.back().first_key]);
      const std::string_view now = text(keys[k]);
      const std::size_t limit = std::min(before.size(), now.size());
      while (shared < limit && before[shared] == now[shared]) ++shared;
    }
    distinct.push_back(Distinct{k, shared, 0});
  }
  LargeVector<std::uint32_t> item_order(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) item_order[k] = offset + keys[k].item;

  // The states depth by depth: at depth d, in keyword order, every keyword of d bytes or more
  // gets a new state unless it shares its first d bytes with the keyword before it. That
  // numbers the states breadth first with each state's children in label order. A keyword
  // shorter than d leaves the list, and the prefix shared across the gap is the smaller one.
  LargeVector<std::uint32_t> child_count{0};  // per state, while building
  LargeVector<std::uint32_t> ending_keys;     // per ending state in state order: first_key
  LargeVector<std::uint64_t> ends;
  auto mark_end = [&](std::uint32_t state) {
    if (ends.size() <= state / 64) ends.resize(state / 64 + 1, 0);
    ends[state / 64] |= std::uint64_t{1} << (state % 64);
  };
  // No keyword makes more states than it has bytes: reserving that much (address space, not
  // memory, until touched) spares the copies of growing one state at a time.
  label_.reserve(arena.size() + 1);
  child_count.reserve(arena.size() + 1);
  ending_keys.reserve(distinct.size());
  ends.reserve(arena.size() / 64 + 1);
  label_.assign(1, 0);
  LargeVector<Distinct> active = std::move(distinct);
  for (std::size_t depth = 1; !active.empty(); ++depth) {
    std::uint32_t previous_state = 0;
    for (std::size_t a = 0; a < active.size(); ++a) {
      Distinct& keyword = active[a];
      const std::string_view bytes = text(keys[keyword.first_key]);
      std::uint32_t state = previous_state;
      if (a == 0 || keyword.shared < depth) {
        state = static_cast<std::uint32_t>(label_.size());
        label_.push_back(static_cast<unsigned char>(bytes[depth - 1]));
        child_count.push_back(0);
        ++child_count[keyword.state];
      }
      keyword.state = state;
      previous_state = state;
      if (bytes.size() == depth) {
        mark_end(state);
        ending_keys.push_back(keyword.first_key);
      }
    }
    // Keep the keywords that go on past this depth.
    std::size_t kept = 0;
    std::uint32_t shared_across = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t a = 0; a < active.size(); ++a) {
      Distinct keyword = active[a];
      if (text(keys[keyword.first_key]).size() == depth) {
        shared_across = std::min(shared_across, keyword.shared);
        continue;
      }
      keyword.shared = std::min(shared_across, keyword.shared);
      shared_across = std::numeric_limits<std::uint32_t>::max();
      active[kept++] = keyword;
    }
    active.resize(kept);
  }
  active = LargeVector<Distinct>();

  label_.shrink_to_fit();
  const std::size_t count = label_.size();
  first_child_.assign(count + 1, 0);
  std::uint32_t next_child = 1;
  for (std::size_t state = 0; state < count; ++state) {
    first_child_[state] = next_child;
    next_child += child_count[state];
  }
  first_child_[count] = next_child;
  child_count = LargeVector<std::uint32_t>();

  ends.resize(count / 64 + 1, 0);
  ends_ = std::move(ends);
  ends_before_.assign(ends_.size(), 0);
  std::uint32_t ended = 0;
  for (std::size_t word = 0; word < ends_.size(); ++word) {
    ends_before_[word] = ended;
    ended += static_cast<std::uint32_t>(std::popcount(ends_[word]));
  }

  // The items of each keyword, in the order of their ending states.
  keyword_begin_.reserve(ending_keys.size() + 1);
  keyword_items_.reserve(keys.size());
  for (std::uint32_t first_key : ending_keys) {
    keyword_begin_.push_back(static_cast<std::uint32_t>(keyword_items_.size()));
    const std::string_view keyword = text(keys[first_key]);
    for (std::uint32_t k = first_key; k < keys.size() && text(keys[k]) == keyword; ++k) {
      keyword_items_.push_back(item_order[k]);
    }
  }
  keyword_begin_.push_back(static_cast<std::uint32_t>(keyword_items_.size()));

  for (std::uint32_t child = first_child_[0]; child < first_child_[1]; ++child) {
    root_next_[label_[child]] = child;
  }
}

std::uint32_t KeywordIndex::child(std::uint32_t state, unsigned char byte) const {
  if (state == 0) return root_next_[byte];
  const std::uint32_t begin = first_child_[state];
  const std::uint32_t end = first_child_[state + 1];
  if (end - begin <= 8) {
    for (std::uint32_t child = begin; child < end; ++child) {
      if (label_[child] == byte) return child;
    }
    return 0;
  }
  const auto first = label_.begin() + begin;
  const auto last = label_.begin() + end;
  const auto found = std::lower_bound(first, last, byte);
  return found != last && *found == byte ? static_cast<std::uint32_t>(found - label_.begin()) : 0;
}

std::uint32_t KeywordIndex::keyword_at(std::uint32_t state) const {
  const std::uint64_t below = (std::uint64_t{1} << (state % 64)) - 1;
  return ends_before_[state / 64] +
         static_cast<std::uint32_t>(std::popcount(ends_[state / 64] & below));
}

void KeywordIndex::collect(const FoldedMessage& message, KeywordMatch& match) const {
  const std::string_view text = message.text();
  if (text.empty()) return;  // an empty message contains no keyword, not even the empty one
  std::int64_t best = -1;
  std::vector<std::uint32_t> found;  // keyword numbers of length `best`
  if (keyword_begin_.size() > 1) {
    for (std::size_t start = 0; start < text.size(); ++start) {
      if (!message.boundary(start)) continue;
      const std::int64_t floor = std::max(best, match.length);
      if (static_cast<std::int64_t>(text.size() - start) < floor) break;  // only shorter ones
      std::uint32_t state = 0;
      for (std::size_t end = start; end < text.size();) {
        state = child(state, static_cast<unsigned char>(text[end]));
        if (state == 0) break;
        ++end;
        if (!keyword_ends(state) || !message.boundary(end)) continue;
        const auto length = static_cast<std::int64_t>(end - start);
        if (length < floor || length < best) continue;
        if (length > best) {
          best = length;
          found.clear();
        }
        const std::uint32_t keyword = keyword_at(state);
        if (std::find(found.begin(), found.end(), keyword) == found.end()) {
          found.push_back(keyword);
        }
      }
    }
  }
  if (best < 0 && !empty_keyword_items_.empty()) best = 0;
  if (best < 0 || best < match.length) return;
  if (best > match.length) {
    match.length = best;
    match.items.clear();
  }
  const std::size_t first_new = match.items.size();
  if (found.empty()) {
    match.items.insert(match.items.end(), empty_keyword_items_.begin(), empty_keyword_items_.end());
  }
  for (std::uint32_t keyword : found) {
    match.items.insert(match.items.end(), keyword_items_.begin() + keyword_begin_[keyword],
                       keyword_items_.begin() + keyword_begin_[keyword + 1]);
  }
  if (found.size() > 1) std::sort(match.items.begin() + first_new, match.items.end());
}

}  // namespace novrel
