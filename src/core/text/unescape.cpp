#include "core/text/unescape.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/text/case.h"
#include "core/text/charset.h"
#include "core/text/gbk.h"
#include "core/text/numbers.h"

namespace novrel {
namespace {

// code_unit_to_gbk for every code unit, worked out a page of 256 units at a time on first use
// and kept for the life of the process. Safe for any number of threads.
class CodeUnitTable {
 public:
  static CodeUnitTable& instance() {
    static CodeUnitTable* const table = new CodeUnitTable;  // lives as long as the process
    return *table;
  }
  std::string_view operator()(std::uint32_t code) {
    const std::uint32_t unit = code & 0xFFFF;
    Page& page = pages_[unit >> 8];
    if (!page.ready.load(std::memory_order_acquire)) fill(page, unit & 0xFF00);
    const Entry& entry = page.entries[unit & 0xFF];
    return std::string_view(entry.bytes, entry.length);
  }

 private:
  struct Entry {
    char bytes[2] = {0, 0};
    std::uint8_t length = 0;
  };
  struct Page {
    std::atomic<bool> ready{false};
    Entry entries[256];
  };

  void fill(Page& page, std::uint32_t first) {
    std::lock_guard lock(mutex_);
    if (page.ready.load(std::memory_order_relaxed)) return;
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::string character = code_unit_to_gbk(first + i);
      Entry& entry = page.entries[i];
      entry.length = static_cast<std::uint8_t>(std::min<std::size_t>(character.size(), 2));
      std::copy_n(character.data(), entry.length, entry.bytes);
    }
    page.ready.store(true, std::memory_order_release);
  }

  std::mutex mutex_;
  Page pages_[256];
};

bool folded_is_u(char c) { return c == 'u' || c == 'U'; }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The \u decoder. For each "\u" of the unchanged input, in order, the escape e (up to six
// characters from it) is turned into its character c, and every occurrence of e in the
// working text, letter case ignored, is replaced by c, the occurrences taken left to right
// without overlap. Replacements can make new occurrences of later escapes (a removed escape
// joins its neighbours; c may itself be a backslash or a "u"), and those are replaced too.
//
// Rather than searching the whole working text once per escape, the working text is a linked
// list of characters, and every place where six characters start with "\u" is filed under
// those six characters (letter case folded). A replacement changes only the places that start
// at most five characters before it or at the character it puts in, so it refiles those
// alone; each escape then visits only the places filed under it. An escape shorter than six
// characters can only come from the last five characters of the input, so the few of them
// walk the list instead.
class EscapeRewriter {
 public:
  explicit EscapeRewriter(std::string_view text) : text_(text) {}

  std::string run() {
    build_list();
    const std::size_t original = nodes_.size();
    for (std::uint32_t node = 0; node < original; ++node) file_place(node);
    for (std::uint32_t match = 0; match + 1 < original; ++match) {
      if (is_escape_start(match, match + 1)) rewrite_escape(match);
    }
    std::string result;
    result.reserve(text_.size());
    for (std::uint32_t node = head_; node != kNone; node = nodes_[node].next) {
      result.append(nodes_[node].bytes, nodes_[node].length);
    }
    return result;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr int kEscapeChars = 6;

  struct Node {
    char bytes[2] = {0, 0};
    std::uint8_t length = 0;
    bool alive = true;
    std::uint32_t order = 0;  // grows along the list
    std::uint32_t prev = kNone;
    std::uint32_t next = kNone;
  };

  // Six characters, letter case folded, with their lengths: equal keys, equal texts.
  struct Key {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::uint64_t>()(key.low * 0x9E3779B97F4A7C15ULL ^ key.high);
    }
  };

  static char folded(char c) { return ascii_upper(c); }

  void build_list() {
    for (std::size_t pos = 0; pos < text_.size();) {
      Node node;
      node.length = static_cast<std::uint8_t>(gbk_char_length(text_, pos));
      node.bytes[0] = text_[pos];
      if (node.length == 2) node.bytes[1] = text_[pos + 1];
      node.order = static_cast<std::uint32_t>(nodes_.size());
      node.prev = nodes_.empty() ? kNone : static_cast<std::uint32_t>(nodes_.size() - 1);
      if (!nodes_.empty()) nodes_.back().next = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back(node);
      pos += node.length;
    }
    head_ = nodes_.empty() ? kNone : 0;
    text_nodes_ = nodes_.size();
  }

  bool is_escape_start(std::uint32_t first, std::uint32_t second) const {
    if (second == kNone) return false;
    const Node& a = nodes_[first];
    const Node& b = nodes_[second];
    return a.length == 1 && a.bytes[0] == '\\' && b.length == 1 && folded(b.bytes[0]) == 'U';
  }

  static void add_to_key(Key& key, int index, const Node& node) {
    const std::uint64_t piece =
        static_cast<std::uint8_t>(folded(node.bytes[0])) |
        (static_cast<std::uint64_t>(static_cast<std::uint8_t>(node.length == 2 ? node.bytes[1] : 0))
         << 8) |
        (static_cast<std::uint64_t>(node.length) << 16);
    if (index < 3) {
      key.low |= piece << (index * 21);
    } else {
      key.high |= piece << ((index - 3) * 21);
    }
  }

  // Files the place at `node` when six characters from it start with "\u".
  void file_place(std::uint32_t node) {
    if (node == kNone || !nodes_[node].alive || !is_escape_start(node, nodes_[node].next)) return;
    Key key;
    std::uint32_t at = node;
    for (int i = 0; i < kEscapeChars; ++i) {
      if (at == kNone) return;
      add_to_key(key, i, nodes_[at]);
      at = nodes_[at].next;
    }
    places_[key].push_back(node);
  }

  // Whether the characters from `node` on begin with the escape's characters.
  bool matches_at(std::uint32_t node, const std::vector<std::uint32_t>& escape) const {
    for (std::uint32_t original : escape) {
      if (node == kNone) return false;
      const Node& have = nodes_[node];
      const Node& want = nodes_[original];
      if (have.length != want.length) return false;
      if (have.length == 2) {
        if (have.bytes[0] != want.bytes[0] || have.bytes[1] != want.bytes[1]) return false;
      } else if (folded(have.bytes[0]) != folded(want.bytes[0])) {
        return false;
      }
      node = have.next;
    }
    return true;
  }

  void rewrite_escape(std::uint32_t match) {
    // The escape's characters, read from the input (the first nodes never change).
    std::vector<std::uint32_t> escape;
    for (std::uint32_t at = match; at < text_nodes_ && escape.size() < kEscapeChars; ++at) {
      escape.push_back(at);
    }
    const std::string_view character =
        CodeUnitTable::instance()(static_cast<std::uint32_t>(escape_value(escape)));

    if (escape.size() == kEscapeChars) {
      Key key;
      for (int i = 0; i < kEscapeChars; ++i) add_to_key(key, i, nodes_[escape[i]]);
      auto filed = places_.find(key);
      if (filed == places_.end()) return;
      std::vector<std::uint32_t> places = std::move(filed->second);
      places_.erase(filed);
      std::sort(places.begin(), places.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::pair(nodes_[a].order, a) < std::pair(nodes_[b].order, b);
      });
      places.erase(std::unique(places.begin(), places.end()), places.end());
      for (std::uint32_t place : places) {
        if (nodes_[place].alive && matches_at(place, escape)) {
          replace(place, escape.size(), character);
        }
      }
      return;
    }
    for (std::uint32_t node = head_; node != kNone;) {
      if (matches_at(node, escape)) {
        node = replace(node, escape.size(), character);
      } else {
        node = nodes_[node].next;
      }
    }
  }

  // The code unit of an escape: its last four characters (all of it when shorter) read as
  // hexadecimal digits, 0 when they are not.
  long long escape_value(const std::vector<std::uint32_t>& escape) const {
    const std::size_t from = escape.size() > 4 ? escape.size() - 4 : 0;
    long long value = 0;
    bool plain = escape.size() - from == 4;
    for (std::size_t i = from; i < escape.size() && plain; ++i) {
      const Node& node = nodes_[escape[i]];
      const char c = folded(node.bytes[0]);
      if (node.length != 1 || !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
        plain = false;
        break;
      }
      value = value * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (plain) return value;
    std::string digits;
    for (std::size_t i = from; i < escape.size(); ++i) {
      digits.append(nodes_[escape[i]].bytes, nodes_[escape[i]].length);
    }
    return leading_integer(convert_base(digits, 16, 10));
  }

  // Puts `character` in place of `count` characters from `place`; returns the node after it.
  std::uint32_t replace(std::uint32_t place, std::size_t count, std::string_view character) {
    const std::uint32_t before = nodes_[place].prev;
    const std::uint32_t order = nodes_[place].order;
    std::uint32_t after = place;
    for (std::size_t i = 0; i < count; ++i) {
      nodes_[after].alive = false;
      after = nodes_[after].next;
    }
    std::uint32_t inserted = kNone;
    if (!character.empty()) {
      Node node;
      node.length = static_cast<std::uint8_t>(character.size());
      node.bytes[0] = character[0];
      if (node.length == 2) node.bytes[1] = character[1];
      node.order = order;
      inserted = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back(node);
    }
    const std::uint32_t left = before;
    const std::uint32_t middle = inserted;
    auto link = [&](std::uint32_t a, std::uint32_t b) {
      if (a == kNone) {
        head_ = b;
      } else {
        nodes_[a].next = b;
      }
      if (b != kNone) nodes_[b].prev = a;
    };
    if (middle != kNone) {
      link(left, middle);
      link(middle, after);
      file_place(middle);
    } else {
      link(left, after);
    }
    std::uint32_t back = left;
    for (int i = 0; i < kEscapeChars - 1 && back != kNone; ++i) {
      file_place(back);
      back = nodes_[back].prev;
    }
    return after;
  }

  std::string_view text_;
  std::vector<Node> nodes_;
  std::size_t text_nodes_ = 0;  // the characters of the input come first
  std::uint32_t head_ = kNone;
  std::unordered_map<Key, std::vector<std::uint32_t>, KeyHash> places_;
};

// The common case in one pass: every "\u" starts a full escape of four hexadecimal digits, and
// no character put in is empty, a backslash or a "u". Then no replacement can make or join an
// escape, each escape's occurrences are exactly the places where the input has it, and the
// rewriter's result is every escape replaced where it stands. Nullopt when the text is not so.
std::optional<std::string> unescape_plain_escapes(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = gbk_char_length(text, pos);
    const bool escape =
        length == 1 && text[pos] == '\\' && pos + 1 < text.size() && folded_is_u(text[pos + 1]);
    if (!escape) {
      result.append(text, pos, length);
      pos += length;
      continue;
    }
    if (text.size() - pos < 6) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
      const int digit = hex_digit_value(text[i]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    const std::string_view character = CodeUnitTable::instance()(value);
    if (character.empty()) return std::nullopt;
    if (character.size() == 1 && (character[0] == '\\' || folded_is_u(character[0]))) {
      return std::nullopt;
    }
    result.append(character);
    pos += 6;
  }
  return result;
}

}  // namespace

std::string unescape_unicode(std::string_view text) {
  if (auto plain = unescape_plain_escapes(text)) return std::move(*plain);
  return EscapeRewriter(text).run();
}

}  // namespace novrel
