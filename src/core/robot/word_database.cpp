#include "core/robot/word_database.h"

#include <algorithm>
#include <mutex>

#include "core/common/observer.h"
#include "core/common/snapshot.h"
#include "core/common/stored_file.h"
#include "core/robot/keyword_index.h"
#include "core/web/codec.h"

namespace novrel {
namespace {

bool is_lead_byte(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}

// Pairs with their index. Immutable once made.
struct Tier {
  Tier() = default;
  Tier(std::vector<WordPair> tier_pairs, std::uint32_t offset) : pairs(std::move(tier_pairs)) {
    std::vector<std::string_view> keywords;
    keywords.reserve(pairs.size());
    for (const WordPair& pair : pairs) keywords.push_back(pair.keyword);
    index = KeywordIndex(keywords, offset);
  }
  std::vector<WordPair> pairs;
  KeywordIndex index;
};

// The lookup copy: the pairs indexed at the last load or save, then the pairs learned since
// in two tiers, an older one rebuilt now and then and a small recent one rebuilt at every
// learned pair, so learning never rebuilds the whole index for one pair.
struct LookupCopy {
  std::shared_ptr<const Tier> base = std::make_shared<const Tier>();
  std::shared_ptr<const Tier> learned = std::make_shared<const Tier>();
  std::shared_ptr<const Tier> recent = std::make_shared<const Tier>();

  std::size_t size() const {
    return base->pairs.size() + learned->pairs.size() + recent->pairs.size();
  }

  const WordPair& pair(std::uint32_t item) const {
    if (item < base->pairs.size()) return base->pairs[item];
    item -= static_cast<std::uint32_t>(base->pairs.size());
    if (item < learned->pairs.size()) return learned->pairs[item];
    return recent->pairs[item - learned->pairs.size()];
  }

  std::vector<std::uint32_t> best_items(std::string_view message) const {
    const FoldedMessage folded(message);
    KeywordMatch match;
    base->index.collect(folded, match);
    learned->index.collect(folded, match);
    recent->index.collect(folded, match);
    return std::move(match.items);
  }
};

constexpr std::size_t kRecentLimit = 64;
constexpr std::size_t kLearnedFloor = 8192;

bool holds_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Whether the text's last character is a lone lead byte (half a GBK character).
bool ends_in_half_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_lead_byte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) {
      pos += 2;
    } else {
      if (pos + 1 == text.size()) return is_lead_byte(static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  return false;
}

}  // namespace

std::vector<WordPair> parse_word_pairs(std::string_view bytes) {
  std::vector<WordPair> pairs;
  std::string_view keyword;
  std::size_t lines = 0;  // lines of the current record so far
  std::size_t line_start = 0;
  auto end_line = [&](std::size_t end) {
    const std::string_view line = bytes.substr(line_start, end - line_start);
    if (lines == 0) {
      keyword = line;
    } else {
      pairs.push_back(WordPair{std::string(keyword), std::string(line)});
    }
    ++lines;
  };
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  while (pos < size) {
    if (bytes[pos] == '\r' && pos + 1 < size && bytes[pos + 1] == '\n') {
      end_line(pos);
      if (pos + 3 < size && bytes[pos + 2] == '\r' && bytes[pos + 3] == '\n') {
        lines = 0;
        pos += 4;
      } else {
        pos += 2;
      }
      line_start = pos;
      continue;
    }
    pos += is_lead_byte(static_cast<unsigned char>(bytes[pos])) && pos + 1 < size ? 2 : 1;
  }
  if (line_start < size) end_line(size);
  return pairs;
}

std::string format_word_pairs(const std::vector<WordPair>& pairs) {
  std::size_t total = 0;
  for (const WordPair& pair : pairs) total += pair.keyword.size() + pair.reply.size() + 6;
  std::string bytes;
  bytes.reserve(total);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i != 0) bytes.append("\r\n\r\n");
    bytes.append(pairs[i].keyword);
    bytes.append("\r\n");
    bytes.append(pairs[i].reply);
  }
  return bytes;
}

struct WordDatabase::Impl {
  std::filesystem::path file;
  CoreObserver* observer = nullptr;

  std::mutex io_mutex;  // one load or save at a time

  // The editable copy, the flag, the pairs learned since the base tier was built, and the
  // right to publish a new lookup copy.
  mutable std::mutex edit_mutex;
  std::vector<WordPair> rows;
  bool unsaved = false;
  std::vector<WordPair> learned;
  std::vector<WordPair> recent;

  Snapshot<LookupCopy> lookup;

  std::shared_ptr<const LookupCopy> current() const { return lookup.get(); }
  void publish(LookupCopy next) { lookup.publish(std::move(next)); }
  // With edit_mutex held: a fresh lookup copy over `base` pairs alone.
  void publish_base(std::shared_ptr<const Tier> base) {
    learned.clear();
    recent.clear();
    LookupCopy next;
    next.base = std::move(base);
    publish(std::move(next));
  }
};

WordDatabase::WordDatabase(std::filesystem::path file, CoreObserver* observer)
    : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(file);
  impl_->observer = observer;
}

WordDatabase::~WordDatabase() = default;

bool WordDatabase::load_word_database() {
  std::lock_guard io(impl_->io_mutex);
  StoredFile whole = read_stored_file(impl_->file);
  if (whole.status == ReadStatus::Failed) return false;
  std::vector<WordPair> pairs = parse_word_pairs(whole.bytes);
  whole.bytes = std::string();
  auto base = std::make_shared<const Tier>(pairs, 0);
  std::lock_guard lock(impl_->edit_mutex);
  impl_->rows = std::move(pairs);
  impl_->publish_base(std::move(base));
  return true;
}

bool WordDatabase::save_word_database() {
  std::lock_guard io(impl_->io_mutex);
  std::lock_guard lock(impl_->edit_mutex);
  if (!replace_file_atomically(impl_->file, format_word_pairs(impl_->rows))) return false;
  impl_->publish_base(std::make_shared<const Tier>(impl_->rows, 0));
  impl_->unsaved = false;
  return true;
}

std::string WordDatabase::find_reply(std::string_view message,
                                     std::string_view default_reply) const {
  const auto lookup = impl_->current();
  const std::vector<std::uint32_t> items = lookup->best_items(message);
  if (items.empty()) return std::string(default_reply);
  const int chosen = random_int(1, static_cast<int>(items.size()));
  return lookup->pair(items[static_cast<std::size_t>(chosen - 1)]).reply;
}

std::vector<std::string> WordDatabase::reply_candidates(std::string_view message) const {
  const auto lookup = impl_->current();
  std::vector<std::string> replies;
  for (std::uint32_t item : lookup->best_items(message))
    replies.push_back(lookup->pair(item).reply);
  return replies;
}

std::string WordDatabase::learn_from_message(std::string_view message) {
  static const std::string question_marker = utf8_to_gbk("@问：");
  static const std::string answer_marker = utf8_to_gbk(" 答：");
  static const std::string learned_front = utf8_to_gbk("学习成功！对我说");
  static const std::string learned_back = utf8_to_gbk("试试！");
  if (!contains(message, question_marker) || !contains(message, answer_marker)) return {};
  const std::string question = text_between(message, question_marker, answer_marker);
  const std::string answer = text_between(message, answer_marker, "\"");
  if (question.empty() || answer.empty()) return {};
  if (!learn_pair(question, answer)) return {};
  return learned_front + question + learned_back;
}

bool WordDatabase::learn_pair(const std::string& question, const std::string& answer) {
  for (const std::string* text : {&question, &answer}) {
    if (text->empty() || holds_line_break(*text) || ends_in_half_character(*text)) return false;
  }
  {
    std::lock_guard lock(impl_->edit_mutex);
    impl_->rows.push_back(WordPair{question, answer});
    impl_->unsaved = true;
    impl_->recent.push_back(WordPair{question, answer});

    LookupCopy next = *impl_->current();
    const auto base_size = static_cast<std::uint32_t>(next.base->pairs.size());
    if (impl_->recent.size() >= kRecentLimit) {
      impl_->learned.insert(impl_->learned.end(), impl_->recent.begin(), impl_->recent.end());
      impl_->recent.clear();
      if (impl_->learned.size() > std::max(kLearnedFloor, next.base->pairs.size() / 8)) {
        std::vector<WordPair> all = next.base->pairs;
        all.insert(all.end(), impl_->learned.begin(), impl_->learned.end());
        impl_->learned.clear();
        next.base = std::make_shared<const Tier>(std::move(all), 0);
        next.learned = std::make_shared<const Tier>();
      } else {
        next.learned = std::make_shared<const Tier>(impl_->learned, base_size);
      }
    }
    const auto recent_offset =
        static_cast<std::uint32_t>(next.base->pairs.size() + next.learned->pairs.size());
    next.recent = std::make_shared<const Tier>(impl_->recent, recent_offset);
    impl_->publish(std::move(next));
  }
  if (impl_->observer != nullptr) impl_->observer->word_pair_learned(question, answer);
  return true;
}

bool WordDatabase::unsaved_learning() const {
  std::lock_guard lock(impl_->edit_mutex);
  return impl_->unsaved;
}

std::vector<WordPair> WordDatabase::editor_rows() const {
  std::lock_guard lock(impl_->edit_mutex);
  return impl_->rows;
}

void WordDatabase::set_editor_rows(std::vector<WordPair> rows) {
  std::lock_guard lock(impl_->edit_mutex);
  impl_->rows = std::move(rows);
}

std::size_t WordDatabase::editor_row_count() const {
  std::lock_guard lock(impl_->edit_mutex);
  return impl_->rows.size();
}

WordPair WordDatabase::editor_row(std::size_t row) const {
  std::lock_guard lock(impl_->edit_mutex);
  return row < impl_->rows.size() ? impl_->rows[row] : WordPair{};
}

void WordDatabase::add_editor_row(WordPair pair) {
  std::lock_guard lock(impl_->edit_mutex);
  impl_->rows.push_back(std::move(pair));
}

bool WordDatabase::set_editor_row(std::size_t row, WordPair pair) {
  std::lock_guard lock(impl_->edit_mutex);
  if (row >= impl_->rows.size()) return false;
  impl_->rows[row] = std::move(pair);
  return true;
}

bool WordDatabase::remove_editor_row(std::size_t row) {
  std::lock_guard lock(impl_->edit_mutex);
  if (row >= impl_->rows.size()) return false;
  impl_->rows.erase(impl_->rows.begin() + static_cast<std::ptrdiff_t>(row));
  return true;
}

std::size_t WordDatabase::size() const {
  return impl_->current()->size();
}

const std::filesystem::path& WordDatabase::file() const {
  return impl_->file;
}

}  // namespace novrel
