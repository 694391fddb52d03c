#include "core/robot/keyword_index.h"

#include <algorithm>
#include "core/text/gbk.h"

namespace novrel {
namespace {

// Folds `text` into `out` (appending) and, when `boundary` is given, marks where each
// character starts. A lead byte with a byte after it opens a two-byte character whose bytes
// stay as they are; any other byte is a character of its own.
void fold_into(std::string_view text, std::string& out, unsigned char* boundary) {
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

KeywordIndex::KeywordIndex()
    : first_child_(1, 0),
      child_count_(1, 0),
      label_(1, 0),
      fail_(1, 0),
      output_(1, 0),
      group_(1, -1) {}

KeywordIndex::KeywordIndex(std::span<const std::string_view> keywords, std::uint32_t offset)
    : offset_(offset), item_count_(keywords.size()) {
  // Fold every keyword into one buffer and order the items by folded keyword, then by number.
  std::string arena;
  std::vector<std::size_t> begin(keywords.size() + 1, 0);
  std::size_t total = 0;
  for (std::string_view keyword : keywords) total += keyword.size();
  arena.reserve(total);
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    begin[i] = arena.size();
    fold_into(keywords[i], arena, nullptr);
  }
  begin[keywords.size()] = arena.size();
  auto folded = [&](std::uint32_t i) {
    return std::string_view(arena).substr(begin[i], begin[i + 1] - begin[i]);
  };

  // Sorting on the first eight bytes packed into a number settles most comparisons without
  // touching the keywords' bytes.
  struct SortKey {
    std::uint64_t prefix;
    std::size_t start;
    std::uint32_t length;
    std::uint32_t item;
    std::string_view text(const std::string& buffer) const {
      return std::string_view(buffer).substr(start, length);
    }
  };
  std::vector<SortKey> keys;
  keys.reserve(keywords.size());
  for (std::uint32_t i = 0; i < keywords.size(); ++i) {
    if (keywords[i].empty()) {
      empty_keyword_items_.push_back(offset + i);
      continue;
    }
    const std::string_view text = folded(i);
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      prefix = (prefix << 8) | (b < text.size() ? static_cast<unsigned char>(text[b]) : 0u);
    }
    keys.push_back(SortKey{prefix, begin[i], static_cast<std::uint32_t>(text.size()), i});
  }
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int by_text = a.text(arena).compare(b.text(arena));
    return by_text < 0 || (by_text == 0 && a.item < b.item);
  });
  begin = std::vector<std::size_t>();

  // A trie built in sorted order: each new child carries the greatest label of its parent so
  // far, so sibling lists come out sorted. Temporary links until the breadth-first numbering.
  std::vector<std::uint32_t> first{0}, next{0}, last{0};
  std::vector<unsigned char> label{0};
  std::vector<std::int32_t> group{-1};
  std::vector<std::uint32_t> path{0};
  std::string_view previous;
  group_begin_.push_back(0);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::string_view keyword = keys[k].text(arena);
    if (k == 0 || keyword != previous) {
      std::size_t common = 0;
      const std::size_t limit = std::min(keyword.size(), previous.size());
      while (common < limit && keyword[common] == previous[common]) ++common;
      if (k == 0) common = 0;
      path.resize(common + 1);
      for (std::size_t d = common; d < keyword.size(); ++d) {
        const auto node = static_cast<std::uint32_t>(label.size());
        const std::uint32_t parent = path[d];
        first.push_back(0);
        next.push_back(0);
        last.push_back(0);
        label.push_back(static_cast<unsigned char>(keyword[d]));
        group.push_back(-1);
        if (first[parent] == 0) {
          first[parent] = node;
        } else {
          next[last[parent]] = node;
        }
        last[parent] = node;
        path.push_back(node);
      }
      if (k != 0) group_begin_.push_back(static_cast<std::uint32_t>(group_items_.size()));
      group[path[keyword.size()]] = static_cast<std::int32_t>(group_length_.size());
      group_length_.push_back(static_cast<std::uint32_t>(keyword.size()));
      previous = keyword;
    }
    group_items_.push_back(offset + keys[k].item);
  }
  group_begin_.push_back(static_cast<std::uint32_t>(group_items_.size()));
  if (keys.empty()) group_begin_.assign(1, 0);
  keys = std::vector<SortKey>();

  // Breadth-first numbering: the children of a state get consecutive numbers.
  const std::size_t count = label.size();
  first_child_.assign(count, 0);
  child_count_.assign(count, 0);
  label_.assign(count, 0);
  group_.assign(count, -1);
  std::vector<std::uint32_t> parent(count, 0);
  std::vector<std::uint32_t> queue;
  queue.reserve(count);
  queue.push_back(0);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t old_state = queue[head];
    const auto state = static_cast<std::uint32_t>(head);
    group_[state] = group[old_state];
    first_child_[state] = static_cast<std::uint32_t>(queue.size());
    for (std::uint32_t child = first[old_state]; child != 0; child = next[child]) {
      const auto numbered = static_cast<std::uint32_t>(queue.size());
      label_[numbered] = label[child];
      parent[numbered] = state;
      ++child_count_[state];
      queue.push_back(child);
    }
  }

  // Fail and output links, parents before children.
  fail_.assign(count, 0);
  output_.assign(count, 0);
  for (std::uint32_t state = 1; state < count; ++state) {
    const std::uint32_t up = parent[state];
    std::uint32_t fallback = 0;
    if (up != 0) {
      std::uint32_t candidate = fail_[up];
      while (true) {
        const std::uint32_t to = [&] {
          const auto from = label_.begin() + first_child_[candidate];
          const auto to_end = from + child_count_[candidate];
          const auto found = std::lower_bound(from, to_end, label_[state]);
          return found != to_end && *found == label_[state]
                     ? static_cast<std::uint32_t>(found - label_.begin())
                     : 0u;
        }();
        if (to != 0) {
          fallback = to;
          break;
        }
        if (candidate == 0) break;
        candidate = fail_[candidate];
      }
    }
    fail_[state] = fallback;
    output_[state] = group_[fallback] >= 0 ? fallback : output_[fallback];
  }
  for (std::uint32_t i = 0; i < child_count_[0]; ++i) {
    const std::uint32_t child = first_child_[0] + i;
    root_next_[label_[child]] = child;
  }
}

std::uint32_t KeywordIndex::step(std::uint32_t state, unsigned char byte) const {
  while (state != 0) {
    const std::uint32_t begin = first_child_[state];
    const std::uint32_t end = begin + child_count_[state];
    if (end - begin <= 8) {
      for (std::uint32_t child = begin; child < end; ++child) {
        if (label_[child] == byte) return child;
      }
    } else {
      const auto found = std::lower_bound(label_.begin() + begin, label_.begin() + end, byte);
      if (found != label_.begin() + end && *found == byte) {
        return static_cast<std::uint32_t>(found - label_.begin());
      }
    }
    state = fail_[state];
  }
  return root_next_[byte];
}

void KeywordIndex::collect(const FoldedMessage& message, KeywordMatch& match) const {
  const std::string_view text = message.text();
  if (text.empty()) return;  // an empty message contains no keyword, not even the empty one
  std::int64_t best = -1;
  std::vector<std::uint32_t> groups;
  if (group_length_.size() > 0) {
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      state = step(state, static_cast<unsigned char>(text[i]));
      const std::size_t end = i + 1;
      if (!message.boundary(end)) continue;
      std::uint32_t hit = group_[state] >= 0 ? state : output_[state];
      const std::int64_t floor = std::max(best, match.length);
      while (hit != 0) {
        const auto group = static_cast<std::uint32_t>(group_[hit]);
        const std::int64_t length = group_length_[group];
        if (length < floor) break;  // the output chain only gets shorter
        if (message.boundary(end - static_cast<std::size_t>(length))) {
          if (length > best) {
            best = length;
            groups.clear();
          }
          if (length == best && std::find(groups.begin(), groups.end(), group) == groups.end()) {
            groups.push_back(group);
          }
        }
        hit = output_[hit];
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
  if (groups.empty()) {
    match.items.insert(match.items.end(), empty_keyword_items_.begin(), empty_keyword_items_.end());
  }
  for (std::uint32_t group : groups) {
    match.items.insert(match.items.end(), group_items_.begin() + group_begin_[group],
                       group_items_.begin() + group_begin_[group + 1]);
  }
  if (groups.size() > 1) std::sort(match.items.begin() + first_new, match.items.end());
}

}  // namespace novrel
