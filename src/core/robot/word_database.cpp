#include "core/robot/word_database.h"

#include <algorithm>
#include <mutex>

#include "core/common/observer.h"
#include "core/common/snapshot.h"
#include "core/common/stored_file.h"
#include "core/robot/keyword_index.h"
#include "core/text/search.h"
#include "core/text/charset.h"
#include "core/common/random.h"
#include "core/text/gbk.h"

namespace novrel {
namespace {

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

// Whether a CR LF stands at a character boundary of the text (where the file's reader would
// take it as a line end).
bool holds_line_end(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') return true;
    pos += gbk_char_length(text, pos);
  }
  return false;
}

// Whether `pair` comes back from the file as it is: an empty reply would end its record early
// (the pairs after it would shift), a line end would split it.
bool storable(const WordPair& pair) {
  return !pair.reply.empty() && !holds_line_end(pair.keyword) && !holds_line_end(pair.reply);
}

std::optional<std::size_t> first_unstorable_row(const std::vector<WordPair>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!storable(rows[i])) return i;
  }
  return std::nullopt;
}

WordPair one_line_pair(WordPair pair) {
  pair.keyword = one_line_cell(pair.keyword);
  pair.reply = one_line_cell(pair.reply);
  return pair;
}

}  // namespace

std::string one_line_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(' ');
      continue;
    }
    out.push_back(text[i]);
    if (gbk_char_length(text, i) == 2) {
      out.push_back(text[++i]);
    }
  }
  return out;
}

std::optional<std::size_t> first_row_with_empty_cell(const std::vector<WordPair>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].keyword.empty() || rows[i].reply.empty()) return i;
  }
  return std::nullopt;
}

std::string word_save_failure_text(const WordSaveResult& result) {
  switch (result.status) {
    case WordSaveStatus::Saved:
      return {};
    case WordSaveStatus::LoadFailed:
      return utf8_to_gbk(
          "词库保存失败：启动时无法读取config/reply.ini，为免覆盖其中原有的词库，"
          "不写入该文件。学到的词条在本次运行中仍然有效。");
    case WordSaveStatus::UnstorableRow:
      return utf8_to_gbk("词库保存失败：第" + std::to_string(result.row + 1) +
                         "行的回复为空或含有换行，请修改后再保存。");
    case WordSaveStatus::WriteFailed:
      break;
  }
  return utf8_to_gbk("词库保存失败，请检查config文件夹是否可以写入。");
}

std::string word_load_failure_text() {
  return utf8_to_gbk(
      "无法读取词库文件config/reply.ini，本次运行从空词库开始；为免覆盖原文件，"
      "本次运行不会保存词库。");
}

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
    pos += gbk_char_length(bytes, pos);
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
  std::uint64_t rows_version = 0;  // counts every change of `rows`
  bool unsaved = false;
  bool load_failed = false;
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
  // Something other than a file at the path is no more readable than a file that fails.
  if (whole.status == ReadStatus::Failed || whole.status == ReadStatus::NotAFile) {
    std::lock_guard lock(impl_->edit_mutex);
    impl_->load_failed = true;
    return false;
  }
  std::vector<WordPair> pairs = parse_word_pairs(whole.bytes);
  whole.bytes = std::string();
  auto base = std::make_shared<const Tier>(pairs, 0);
  std::lock_guard lock(impl_->edit_mutex);
  impl_->rows = std::move(pairs);
  ++impl_->rows_version;
  impl_->load_failed = false;
  impl_->publish_base(std::move(base));
  return true;
}

WordSaveResult WordDatabase::save_word_database() {
  std::lock_guard io(impl_->io_mutex);
  std::vector<WordPair> rows;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(impl_->edit_mutex);
    if (impl_->load_failed) return {WordSaveStatus::LoadFailed};
    rows = impl_->rows;
    version = impl_->rows_version;
  }
  if (const auto row = first_unstorable_row(rows)) return {WordSaveStatus::UnstorableRow, *row};
  if (!replace_file_atomically(impl_->file, format_word_pairs(rows))) {
    return {WordSaveStatus::WriteFailed};
  }
  auto base = std::make_shared<const Tier>(rows, 0);
  std::lock_guard lock(impl_->edit_mutex);
  if (impl_->rows_version == version) {
    impl_->publish_base(std::move(base));
    impl_->unsaved = false;
  } else {
    // Pairs were learned (or rows edited) while the file was written: the lookup copy
    // becomes the rows as they stand now, and what came meanwhile stays unsaved.
    impl_->publish_base(std::make_shared<const Tier>(impl_->rows, 0));
  }
  return {};
}

bool WordDatabase::load_failed() const {
  std::lock_guard lock(impl_->edit_mutex);
  return impl_->load_failed;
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
    ++impl_->rows_version;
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
  for (WordPair& row : rows) row = one_line_pair(std::move(row));
  std::lock_guard lock(impl_->edit_mutex);
  impl_->rows = std::move(rows);
  ++impl_->rows_version;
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
  pair = one_line_pair(std::move(pair));
  std::lock_guard lock(impl_->edit_mutex);
  impl_->rows.push_back(std::move(pair));
  ++impl_->rows_version;
}

bool WordDatabase::set_editor_row(std::size_t row, WordPair pair) {
  pair = one_line_pair(std::move(pair));
  std::lock_guard lock(impl_->edit_mutex);
  if (row >= impl_->rows.size()) return false;
  impl_->rows[row] = std::move(pair);
  ++impl_->rows_version;
  return true;
}

bool WordDatabase::remove_editor_row(std::size_t row) {
  std::lock_guard lock(impl_->edit_mutex);
  if (row >= impl_->rows.size()) return false;
  impl_->rows.erase(impl_->rows.begin() + static_cast<std::ptrdiff_t>(row));
  ++impl_->rows_version;
  return true;
}

std::size_t WordDatabase::size() const {
  return impl_->current()->size();
}

const std::filesystem::path& WordDatabase::file() const {
  return impl_->file;
}

}  // namespace novrel
