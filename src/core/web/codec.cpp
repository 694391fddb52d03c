#include "core/web/codec.h"

#include <gmp.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <unordered_map>

namespace novrel {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_lead_byte(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}

// Byte length of the GBK character starting at `pos` (1 or 2).
std::size_t char_length(std::string_view text, std::size_t pos) {
  return is_lead_byte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
}

// First character boundary at or after `pos`.
std::size_t boundary_at_or_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // A byte outside the lead range always ends its character, so the position after the
  // nearest such byte before `pos` is a boundary; walk forward from there.
  std::size_t at = pos;
  while (at > 0 && is_lead_byte(static_cast<unsigned char>(text[at - 1]))) --at;
  while (at < pos && at < text.size()) at += char_length(text, at);
  return at;
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `needle` matches `text` at the boundary `pos`, walking both character by character:
// each character must have the same length on both sides, and only single-byte characters
// have their letter case ignored.
bool matches_at(std::string_view text, std::size_t pos, std::string_view needle, bool ignore_case) {
  if (text.size() - pos < needle.size()) return false;
  std::size_t i = 0;
  while (i < needle.size()) {
    const std::size_t length = char_length(needle, i);
    if (char_length(text, pos + i) != length) return false;
    if (length == 2) {
      if (text[pos + i] != needle[i] || text[pos + i + 1] != needle[i + 1]) return false;
    } else if (ignore_case) {
      if (ascii_upper(text[pos + i]) != ascii_upper(needle[i])) return false;
    } else if (text[pos + i] != needle[i]) {
      return false;
    }
    i += length;
  }
  return true;
}

// Search from a position already known to be a character boundary.
std::size_t find_from_boundary(std::string_view text, std::string_view needle, std::size_t pos,
                               bool ignore_case) {
  if (needle.empty()) return pos < text.size() ? pos : npos;
  const char first = needle.front();
  const bool folds =
      ignore_case && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'));
  while (pos < text.size()) {
    if (!folds) {
      // Jump to the next byte equal to the needle's first, then walk the characters up to it.
      const void* hit = std::memchr(text.data() + pos, first, text.size() - pos);
      if (hit == nullptr) return npos;
      const auto candidate = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      while (pos < candidate) pos += char_length(text, pos);
      if (pos != candidate) continue;  // the byte was the trail of a character
    }
    if (matches_at(text, pos, needle, ignore_case)) return pos;
    pos += char_length(text, pos);
  }
  return npos;
}

bool is_space_char(std::string_view text, std::size_t pos, std::size_t length) {
  if (length == 1) return text[pos] == ' ';
  return static_cast<unsigned char>(text[pos]) == 0xA1 &&
         static_cast<unsigned char>(text[pos + 1]) == 0xA1;
}

std::string iconv_name(std::string_view name) {
  std::string result(name);
  std::string upper;
  for (char c : result) upper += ascii_upper(c);
  if (upper == "GBK") return "CP936";
  return result;
}

// Conversion descriptors are pooled and never closed: opening and closing them loads and
// unloads the converter modules, which is neither cheap nor free of races between threads.
class IconvPool {
 public:
  static IconvPool& instance() {
    static IconvPool* const pool = new IconvPool;  // lives as long as the process
    return *pool;
  }
  iconv_t acquire(const std::string& key, const std::string& to, const std::string& from) {
    std::lock_guard lock(mutex_);
    std::vector<iconv_t>& idle = idle_[key];
    if (!idle.empty()) {
      iconv_t handle = idle.back();
      idle.pop_back();
      return handle;
    }
    return iconv_open(to.c_str(), from.c_str());
  }
  void release(const std::string& key, iconv_t handle) {
    iconv(handle, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::lock_guard lock(mutex_);
    idle_[key].push_back(handle);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<iconv_t>> idle_;
};

class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : key_(to + '\n' + from), handle_(IconvPool::instance().acquire(key_, to, from)) {}
  ~Iconv() {
    if (valid()) IconvPool::instance().release(key_, handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as possible; returns the errno that stopped it (0 when all was read).
  // `in` advances past what was converted.
  int convert(std::string_view& in, std::string& out) {
    char* in_ptr = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    int error = 0;
    while (true) {
      const std::size_t old_size = out.size();
      const std::size_t room = in_left * 4 + 16;
      out.resize(old_size + room);
      char* out_ptr = out.data() + old_size;
      std::size_t out_left = room;
      const std::size_t done = iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left);
      out.resize(old_size + (room - out_left));
      if (done != static_cast<std::size_t>(-1)) {
        error = 0;
        break;
      }
      if (errno != E2BIG) {
        error = errno;
        break;
      }
    }
    // Flush any shift state at the end of the input.
    if (error == 0) {
      char buffer[16];
      char* out_ptr = buffer;
      std::size_t out_left = sizeof buffer;
      iconv(handle_, nullptr, nullptr, &out_ptr, &out_left);
      out.append(buffer, sizeof buffer - out_left);
    }
    in = std::string_view(in_ptr, in_left);
    return error;
  }

  // Whether all of `in` converts, the output thrown away piece by piece.
  bool reads_whole(std::string_view in) {
    char* in_ptr = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    char buffer[4096];
    while (in_left > 0) {
      char* out_ptr = buffer;
      std::size_t out_left = sizeof buffer;
      if (iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) &&
          errno != E2BIG) {
        return false;
      }
    }
    return true;
  }

 private:
  std::string key_;
  iconv_t handle_;
};

// Conversions go through UTF-32LE, so that a malformed input byte (skipped) and a character
// the target cannot hold (replaced) are told apart.
constexpr const char* kPivot = "UTF-32LE";

std::string decode_skipping_malformed(std::string_view bytes, const std::string& from) {
  Iconv decoder(kPivot, from);
  if (!decoder.valid()) return {};
  std::string pivot;
  while (!bytes.empty()) {
    const int error = decoder.convert(bytes, pivot);
    if (error == 0) break;
    if (error == EILSEQ) {
      bytes.remove_prefix(1);
      continue;
    }
    break;  // EINVAL: a cut character at the end, dropped
  }
  return pivot;
}

// What becomes of a character the target charset cannot hold.
enum class Unmappable { kQuestionMark, kDrop, kFail };

// Encodes UTF-32LE text into `to`; a character the target cannot hold becomes the target's
// "?", is dropped, or fails the whole conversion.
std::optional<std::string> encode_pivot(std::string_view pivot, const std::string& to,
                                        Unmappable unmappable) {
  Iconv encoder(to, kPivot);
  if (!encoder.valid()) return std::nullopt;
  std::string out;
  while (!pivot.empty()) {
    const int error = encoder.convert(pivot, out);
    if (error == 0) break;
    if (unmappable == Unmappable::kFail) return std::nullopt;
    pivot.remove_prefix(std::min<std::size_t>(4, pivot.size()));
    if (unmappable == Unmappable::kDrop) continue;
    std::string_view question("?\0\0\0", 4);
    encoder.convert(question, out);
  }
  return out;
}

class RandomSource {
 public:
  static RandomSource& instance() {
    static RandomSource source;
    return source;
  }
  int uniform(int low, int high) {
    std::lock_guard lock(mutex_);
    return std::uniform_int_distribution<int>(low, high)(engine_);
  }

 private:
  RandomSource() {
    std::random_device device;
    const auto clock = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), device(), static_cast<unsigned>(clock),
                       static_cast<unsigned>(clock >> 32)};
    engine_.seed(seed);
  }
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

// Half-width form of a GBK text: the full-width ASCII block (A3 A1..A3 FE) and the
// full-width space (A1 A1) become their ASCII characters.
std::string to_half_width(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = char_length(text, pos);
    const auto first = static_cast<unsigned char>(text[pos]);
    if (length == 2) {
      const auto second = static_cast<unsigned char>(text[pos + 1]);
      if (first == 0xA3 && second >= 0xA1 && second <= 0xFE) {
        result += static_cast<char>(second - 0xA1 + 0x21);
      } else if (first == 0xA1 && second == 0xA1) {
        result += ' ';
      } else {
        result.append(text.substr(pos, 2));
      }
    } else {
      result += text[pos];
    }
    pos += length;
  }
  return result;
}

std::string chinese_numeral(int value) {
  static const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  std::string result;
  const int tens = value / 10;
  const int ones = value % 10;
  if (tens > 1) result += kDigits[tens];
  if (tens > 0) result += "十";
  if (ones > 0 || tens == 0) result += kDigits[ones];
  return utf8_to_gbk(result);
}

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
      node.length = static_cast<std::uint8_t>(char_length(text_, pos));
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

}  // namespace

std::size_t find_text(std::string_view text, std::string_view needle, std::size_t start,
                      bool ignore_case) {
  return find_from_boundary(text, needle, boundary_at_or_after(text, start), ignore_case);
}

bool contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return !text.empty();
  return find_from_boundary(text, needle, 0, true) != npos;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t match = find_from_boundary(text, from, pos, true);
    if (match == npos) break;
    result.append(text.substr(pos, match - pos));
    result.append(to);
    pos = match + from.size();
  }
  result.append(text.substr(pos));
  return result;
}

std::string trim_spaces(std::string_view text) {
  std::size_t begin = 0;
  bool leading = true;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = char_length(text, pos);
    if (is_space_char(text, pos, length)) {
      if (leading) begin = pos + length;
    } else {
      leading = false;
      end = pos + length;
    }
    pos += length;
  }
  if (leading) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string text_between(std::string_view text, std::string_view front, std::string_view back) {
  const std::size_t front_at = find_from_boundary(text, front, 0, true);
  if (front_at == npos) return {};
  const std::size_t start = front_at + front.size();
  const std::size_t back_at = find_from_boundary(text, back, start, true);
  if (back_at == npos) return {};
  return std::string(text.substr(start, back_at - start));
}

std::string text_after(std::string_view text, std::string_view front) {
  const std::size_t front_at = find_from_boundary(text, front, 0, true);
  if (front_at == npos) return {};
  return std::string(text.substr(front_at + front.size()));
}

std::string json_string_field(std::string_view text, std::string_view key) {
  std::string front = "\"";
  front.append(key);
  front.append("\":\"");
  return text_between(text, front, "\"");
}

std::string json_raw_field(std::string_view text, std::string_view key) {
  std::string front = "\"";
  front.append(key);
  front.append("\":");
  return text_between(text, front, ",");
}

std::string json_string_decoded(std::string_view text, std::string_view key) {
  std::string front = "\"";
  front.append(key);
  front.append("\":\"");
  const std::size_t front_at = find_from_boundary(text, front, 0, true);
  if (front_at == npos) return {};
  std::string value;
  for (std::size_t i = front_at + front.size(); i < text.size();) {
    const std::size_t length = char_length(text, i);
    if (length > 1) {
      value.append(text.substr(i, length));
      i += length;
      continue;
    }
    const char c = text[i++];
    if (c == '"') return value;
    if (c != '\\' || i >= text.size()) {
      value += c;
      continue;
    }
    const char escaped = text[i++];
    switch (escaped) {
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        const std::string_view digits = text.substr(i, 4);
        if (digits.size() < 4 || !std::all_of(digits.begin(), digits.end(), [](char d) {
              return std::isxdigit(static_cast<unsigned char>(d)) != 0;
            })) {
          value += "\\u";  // not an escape: kept as it stands
          break;
        }
        const auto unit = static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
        i += 4;
        if (unit > 0 && unit < 0x80) {
          value += static_cast<char>(unit);
        } else {
          value += code_unit_to_gbk(unit);
        }
        break;
      }
      default:  // '"', '\\', '/' and anything else stand for themselves
        value += escaped;
    }
  }
  return {};  // no closing quote: not a whole string
}

std::vector<std::string> split_text(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t match = find_from_boundary(text, separator, pos, true);
    if (match == npos) {
      pieces.emplace_back(text.substr(pos));
      break;
    }
    pieces.emplace_back(text.substr(pos, match - pos));
    pos = match + separator.size();
  }
  return pieces;
}

std::string convert_charset(std::string_view bytes, std::string_view from, std::string_view to) {
  const std::string pivot = decode_skipping_malformed(bytes, iconv_name(from));
  return encode_pivot(pivot, iconv_name(to), Unmappable::kQuestionMark).value_or(std::string());
}

std::string utf8_to_gbk(std::string_view utf8) {
  return convert_charset(utf8, "UTF-8", "CP936");
}

std::string gbk_to_utf8(std::string_view gbk) {
  return convert_charset(gbk, "CP936", "UTF-8");
}

std::string url_encode(std::string_view gbk) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = gbk_to_utf8(gbk);
  std::string result;
  result.reserve(utf8.size() * 3);
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z')) {
      result += c;
    } else {
      result += '%';
      result += kHex[byte >> 4];
      result += kHex[byte & 0x0F];
    }
  }
  return result;
}

std::string url_decode(std::string_view encoded) {
  auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string result;
  result.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 &&
        hex_value(encoded[i + 2]) >= 0) {
      result += static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
      i += 2;
    } else {
      result += encoded[i];
    }
  }
  return result;
}

std::string unescape_unicode(std::string_view text) {
  return EscapeRewriter(text).run();
}

std::string code_unit_to_gbk(std::uint32_t code) {
  const char32_t unit = code & 0xFFFF;
  if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return {};
  const char pivot[4] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8), 0, 0};
  const std::optional<std::string> converted =
      encode_pivot(std::string_view(pivot, 4), "CP936", Unmappable::kFail);
  if (!converted || converted->empty()) return {};
  std::string result = *converted;
  while (!result.empty()) {
    if (result.back() == ' ') {
      result.pop_back();
    } else if (result == "\xA1\xA1") {
      result.clear();
    } else {
      break;
    }
  }
  return result;
}

std::string convert_base(std::string_view digits, int source, int target) {
  if (source < 2 || source > 36 || target < 2 || target > 36) {
    static const std::string kBadBase = utf8_to_gbk("参数错误-进制只能在2-36之间");
    return kBadBase;
  }
  std::string converted = to_half_width(digits);
  for (char& c : converted) c = ascii_upper(c);
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string_view valid = kAlphabet.substr(0, static_cast<std::size_t>(source));
  for (char c : converted) {
    if (valid.find(c) == npos) {
      static const std::string kPrefix = utf8_to_gbk("参数错误-");
      static const std::string kMiddle = utf8_to_gbk("不是一个有效的");
      static const std::string kSuffix = utf8_to_gbk("进制数！");
      return kPrefix + converted + kMiddle + chinese_numeral(source) + kSuffix;
    }
  }
  if (source == target) return converted;
  if (converted.empty()) return "0";
  mpz_t value;
  mpz_init(value);
  mpz_set_str(value, converted.c_str(), source);
  std::string result(mpz_sizeinbase(value, target) + 2, '\0');
  mpz_get_str(result.data(), target, value);
  mpz_clear(value);
  result.resize(std::strlen(result.c_str()));
  for (char& c : result) c = ascii_upper(c);
  return result;
}

long long leading_integer(std::string_view gbk_text) {
  const std::string text = to_half_width(gbk_text);
  std::size_t pos = 0;
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  long long value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    const int digit = text[pos] - '0';
    if (negative) {
      if (value < (LLONG_MIN + digit) / 10) return LLONG_MIN;
      value = value * 10 - digit;
    } else {
      if (value > (LLONG_MAX - digit) / 10) return LLONG_MAX;
      value = value * 10 + digit;
    }
  }
  return value;
}

std::string timestamp_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string random_digits() {
  std::string result;
  for (int i = 0; i < 16; ++i) result += static_cast<char>('0' + random_int(0, 9));
  return result;
}

std::string random_hex6() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (int i = 0; i < 6; ++i) result += kHex[random_int(0, 15)];
  return result;
}

int random_int(int low, int high) {
  return RandomSource::instance().uniform(low, high);
}

std::string md5_raw(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string md5_hex_upper(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (char c : md5_raw(bytes)) {
    const auto byte = static_cast<unsigned char>(c);
    result += kHex[byte >> 4];
    result += kHex[byte & 0x0F];
  }
  return result;
}

std::string MessageIdSequence::next() {
  std::lock_guard lock(mutex_);
  if (last_ == 0) {
    last_ = static_cast<std::uint64_t>(random_int(1000, 9999)) * 10000;
  } else {
    ++last_;
  }
  return std::to_string(last_);
}

// --- Replies written in raw UTF-8 ------------------------------------------------------------

bool is_valid_utf8(std::string_view bytes) {
  Iconv decoder(kPivot, "UTF-8");
  if (!decoder.valid()) return false;
  return decoder.reads_whole(bytes);
}

std::string utf8_to_gbk_dropping_unmappable(std::string_view utf8) {
  const std::string pivot = decode_skipping_malformed(utf8, "UTF-8");
  return encode_pivot(pivot, "CP936", Unmappable::kDrop).value_or(std::string());
}

}  // namespace novrel
