#include "core/robot/word_database.h"

#include <malloc.h>

#include <algorithm>
#include <mutex>

#include "core/common/observer.h"
#include "core/common/random.h"
#include "core/common/snapshot.h"
#include "core/common/stored_file.h"
#include "core/robot/keyword_index.h"
#include "core/robot/pair_store.h"
#include "core/text/charset.h"
#include "core/text/gbk.h"
#include "core/text/search.h"

namespace novrel {
namespace {

// Pairs with their index. Immutable once made.
struct Tier {
  Tier() = default;
  Tier(PairStore tier_pairs, std::uint32_t offset)
      : pairs(std::move(tier_pairs)), index(pairs, offset) {}
  PairStore pairs;
  KeywordIndex index;
};

// The lookup copy: the pairs indexed at the last load or save, then the pairs learned since
// in two tiers, an older one rebuilt now and then and a small recent one rebuilt at every
// learned pair, so learning never rebuilds the whole index for one pair. While the editor has
// changed nothing it is the editable copy too: the pairs are held once.
struct LookupCopy {
  std::shared_ptr<const Tier> base = std::make_shared<const Tier>();
  std::shared_ptr<const Tier> learned = std::make_shared<const Tier>();
  std::shared_ptr<const Tier> recent = std::make_shared<const Tier>();

  std::size_t size() const {
    return base->pairs.size() + learned->pairs.size() + recent->pairs.size();
  }

  // The store holding item `item` and the item's place in it.
  std::pair<const PairStore*, std::size_t> locate(std::size_t item) const {
    if (item < base->pairs.size()) return {&base->pairs, item};
    item -= base->pairs.size();
    if (item < learned->pairs.size()) return {&learned->pairs, item};
    return {&recent->pairs, item - learned->pairs.size()};
  }
  std::string_view keyword(std::size_t item) const {
    const auto [store, at] = locate(item);
    return store->keyword(at);
  }
  std::string_view reply(std::size_t item) const {
    const auto [store, at] = locate(item);
    return store->reply(at);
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

// The editable copy once the editor has changed it: row numbers into the pairs it was taken
// from, and the rows typed, changed or learned since. Four bytes a row that is left as it was.
struct EditedRows {
  std::shared_ptr<const LookupCopy> source = std::make_shared<const LookupCopy>();
  std::vector<std::uint32_t> rows;  // below source->size(): that pair; else own[row - size]
  std::vector<WordPair> own;

  std::string_view keyword(std::size_t row) const {
    const std::size_t at = rows[row];
    return at < source->size() ? source->keyword(at) : own[at - source->size()].keyword;
  }
  std::string_view reply(std::size_t row) const {
    const std::size_t at = rows[row];
    return at < source->size() ? source->reply(at) : own[at - source->size()].reply;
  }
  void append(WordPair pair) {
    own.push_back(std::move(pair));
    rows.push_back(static_cast<std::uint32_t>(source->size() + own.size() - 1));
  }
  void set(std::size_t row, WordPair pair) {
    const std::size_t at = rows[row];
    if (at >= source->size()) {
      own[at - source->size()] = std::move(pair);
      return;
    }
    own.push_back(std::move(pair));
    rows[row] = static_cast<std::uint32_t>(source->size() + own.size() - 1);
  }
};

// Gives the heap freed by a load or a save (a whole copy of the pairs) back to the system.
void release_free_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// Calls pair(keyword, reply) for each pair of the reply file's bytes, in order, until it
// returns false; false then.
template <class PairSink>
bool for_each_file_pair(std::string_view bytes, PairSink&& pair) {
  std::string_view keyword;
  std::size_t lines = 0;  // lines of the current record so far
  std::size_t line_start = 0;
  bool going = true;
  auto end_line = [&](std::size_t end) {
    const std::string_view line = bytes.substr(line_start, end - line_start);
    if (lines == 0) {
      keyword = line;
    } else {
      going = pair(keyword, line);
    }
    ++lines;
  };
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  while (pos < size && going) {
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
  if (going && line_start < size) end_line(size);
  return going;
}

// The file's bytes for `count` pairs given by keyword(i) and reply(i).
template <class Keyword, class Reply>
std::string format_pairs(std::size_t count, Keyword&& keyword, Reply&& reply) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += keyword(i).size() + reply(i).size() + 6;
  std::string bytes;
  bytes.reserve(total);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) bytes.append("\r\n\r\n");
    bytes.append(keyword(i));
    bytes.append("\r\n");
    bytes.append(reply(i));
  }
  return bytes;
}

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
bool storable(std::string_view keyword, std::string_view reply) {
  return !reply.empty() && !holds_line_end(keyword) && !holds_line_end(reply);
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
  for_each_file_pair(bytes, [&](std::string_view keyword, std::string_view reply) {
    pairs.push_back(WordPair{std::string(keyword), std::string(reply)});
    return true;
  });
  return pairs;
}

std::string format_word_pairs(const std::vector<WordPair>& pairs) {
  return format_pairs(
      pairs.size(), [&](std::size_t i) -> std::string_view { return pairs[i].keyword; },
      [&](std::size_t i) -> std::string_view { return pairs[i].reply; });
}

struct WordDatabase::Impl {
  std::filesystem::path file;
  CoreObserver* observer = nullptr;

  std::mutex io_mutex;  // one load or save at a time

  // The editable copy where it differs from the lookup copy, the flags, and the right to
  // publish a new lookup copy.
  mutable std::mutex edit_mutex;
  std::optional<EditedRows> edited;  // none: the editable copy is the lookup copy
  std::uint64_t rows_version = 0;    // counts every change of the editable copy
  bool unsaved = false;
  bool load_failed = false;

  Snapshot<LookupCopy> lookup;

  std::shared_ptr<const LookupCopy> current() const { return lookup.get(); }
  void publish(LookupCopy next) { lookup.publish(std::move(next)); }
  // With edit_mutex held: a fresh lookup copy over `base` pairs alone, which are the editable
  // copy too from now on.
  void publish_base(std::shared_ptr<const Tier> base) {
    LookupCopy next;
    next.base = std::move(base);
    publish(std::move(next));
    edited.reset();
  }
  // With edit_mutex held: the editable copy, taken apart from the lookup copy when it is not.
  EditedRows& edit() {
    if (!edited) {
      EditedRows rows;
      rows.source = current();
      rows.rows.resize(rows.source->size());
      for (std::size_t i = 0; i < rows.rows.size(); ++i)
        rows.rows[i] = static_cast<std::uint32_t>(i);
      edited = std::move(rows);
    }
    return *edited;
  }
  // With edit_mutex held.
  std::size_t row_count() const { return edited ? edited->rows.size() : current()->size(); }
};

namespace {

// The edited rows packed into a store; the first row that would not come back whole from the
// file, if any, stops the packing when asked to (as does a store that is full).
std::optional<std::size_t> pack_rows(const EditedRows& rows, PairStore& store,
                                     bool stop_at_unstorable = true) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    total += rows.keyword(i).size() + rows.reply(i).size();
  }
  store.reserve(rows.rows.size(), total);
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    if (stop_at_unstorable && !storable(rows.keyword(i), rows.reply(i))) return i;
    if (!store.append(rows.keyword(i), rows.reply(i))) return i;
  }
  return std::nullopt;
}

}  // namespace

WordDatabase::WordDatabase(std::filesystem::path file, CoreObserver* observer)
    : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(file);
  impl_->observer = observer;
}

WordDatabase::~WordDatabase() = default;

bool WordDatabase::load_word_database() {
  std::lock_guard io(impl_->io_mutex);
  std::shared_ptr<const Tier> base;
  {
    LargeStoredFile whole = read_large_stored_file(impl_->file);
    // Something other than a file at the path is no more readable than a file that fails,
    // and so is a file too big to hold.
    bool readable = whole.status != ReadStatus::Failed && whole.status != ReadStatus::NotAFile;
    PairStore pairs;
    if (readable) {
      pairs.reserve(whole.bytes.size() / 16, whole.bytes.size());
      readable =
          for_each_file_pair(whole.bytes, [&](std::string_view keyword, std::string_view reply) {
            return pairs.append(keyword, reply);
          });
    }
    if (!readable) {
      std::lock_guard lock(impl_->edit_mutex);
      impl_->load_failed = true;
      return false;
    }
    whole.bytes = LargeString();
    pairs.shrink_to_fit();
    base = std::make_shared<const Tier>(std::move(pairs), 0);
  }
  {
    std::lock_guard lock(impl_->edit_mutex);
    ++impl_->rows_version;
    impl_->load_failed = false;
    impl_->publish_base(std::move(base));
  }
  release_free_memory();
  return true;
}

WordSaveResult WordDatabase::save_word_database() {
  std::lock_guard io(impl_->io_mutex);
  std::optional<EditedRows> edited;
  std::shared_ptr<const LookupCopy> lookup;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(impl_->edit_mutex);
    if (impl_->load_failed) return {WordSaveStatus::LoadFailed};
    edited = impl_->edited;
    lookup = impl_->current();
    version = impl_->rows_version;
  }
  std::shared_ptr<const Tier> base;
  std::string bytes;
  if (edited) {
    // The lookup copy becomes the editor's rows.
    PairStore pairs;
    if (const auto row = pack_rows(*edited, pairs)) return {WordSaveStatus::UnstorableRow, *row};
    edited.reset();
    bytes = format_pairs(
        pairs.size(), [&](std::size_t i) { return pairs.keyword(i); },
        [&](std::size_t i) { return pairs.reply(i); });
    base = std::make_shared<const Tier>(std::move(pairs), 0);
  } else {
    for (std::size_t i = 0; i < lookup->size(); ++i) {
      if (!storable(lookup->keyword(i), lookup->reply(i)))
        return {WordSaveStatus::UnstorableRow, i};
    }
    bytes = format_pairs(
        lookup->size(), [&](std::size_t i) { return lookup->keyword(i); },
        [&](std::size_t i) { return lookup->reply(i); });
  }
  lookup.reset();
  const bool written = replace_file_atomically(impl_->file, bytes);
  bytes = std::string();
  if (!written) return {WordSaveStatus::WriteFailed};
  {
    std::lock_guard lock(impl_->edit_mutex);
    if (impl_->rows_version == version) {
      if (base) impl_->publish_base(std::move(base));
      impl_->unsaved = false;
    } else if (impl_->edited) {
      // Pairs were learned (or rows edited) while the file was written: the lookup copy
      // becomes the rows as they stand now, and what came meanwhile stays unsaved.
      PairStore pairs;
      pack_rows(*impl_->edited, pairs, /*stop_at_unstorable=*/false);
      impl_->publish_base(std::make_shared<const Tier>(std::move(pairs), 0));
    }
    // Otherwise the editor changed nothing: the lookup copy is the rows already, pairs
    // learned meanwhile included (they stay unsaved).
  }
  base.reset();
  release_free_memory();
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
  return std::string(lookup->reply(items[static_cast<std::size_t>(chosen - 1)]));
}

std::vector<std::string> WordDatabase::reply_candidates(std::string_view message) const {
  const auto lookup = impl_->current();
  std::vector<std::string> replies;
  for (std::uint32_t item : lookup->best_items(message)) {
    replies.emplace_back(lookup->reply(item));
  }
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
    LookupCopy next = *impl_->current();
    PairStore recent = next.recent->pairs;
    if (!recent.append(question, answer)) return false;
    const auto base_size = static_cast<std::uint32_t>(next.base->pairs.size());
    if (recent.size() >= kRecentLimit) {
      PairStore learned = next.learned->pairs;
      if (!learned.append_all(recent)) return false;
      recent = PairStore();
      PairStore all;
      if (learned.size() > std::max(kLearnedFloor, next.base->pairs.size() / 8) &&
          (all = next.base->pairs, all.append_all(learned))) {
        next.base = std::make_shared<const Tier>(std::move(all), 0);
        next.learned = std::make_shared<const Tier>();
      } else {
        next.learned = std::make_shared<const Tier>(std::move(learned), base_size);
      }
    }
    const auto recent_offset =
        static_cast<std::uint32_t>(next.base->pairs.size() + next.learned->pairs.size());
    next.recent = std::make_shared<const Tier>(std::move(recent), recent_offset);
    impl_->publish(std::move(next));
    if (impl_->edited) impl_->edited->append(WordPair{question, answer});
    ++impl_->rows_version;
    impl_->unsaved = true;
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
  std::vector<WordPair> rows;
  const std::size_t count = impl_->row_count();
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) rows.push_back(editor_row_locked(i));
  return rows;
}

void WordDatabase::set_editor_rows(std::vector<WordPair> rows) {
  EditedRows edited;
  for (WordPair& row : rows) edited.append(one_line_pair(std::move(row)));
  std::lock_guard lock(impl_->edit_mutex);
  impl_->edited = std::move(edited);
  ++impl_->rows_version;
}

std::size_t WordDatabase::editor_row_count() const {
  std::lock_guard lock(impl_->edit_mutex);
  return impl_->row_count();
}

WordPair WordDatabase::editor_row(std::size_t row) const {
  std::lock_guard lock(impl_->edit_mutex);
  return row < impl_->row_count() ? editor_row_locked(row) : WordPair{};
}

WordPair WordDatabase::editor_row_locked(std::size_t row) const {
  if (impl_->edited) {
    return {std::string(impl_->edited->keyword(row)), std::string(impl_->edited->reply(row))};
  }
  const auto lookup = impl_->current();
  return {std::string(lookup->keyword(row)), std::string(lookup->reply(row))};
}

std::optional<std::size_t> WordDatabase::first_editor_row_with_empty_cell() const {
  std::lock_guard lock(impl_->edit_mutex);
  const auto lookup = impl_->current();
  for (std::size_t i = 0; i < impl_->row_count(); ++i) {
    const bool empty = impl_->edited
                           ? impl_->edited->keyword(i).empty() || impl_->edited->reply(i).empty()
                           : lookup->keyword(i).empty() || lookup->reply(i).empty();
    if (empty) return i;
  }
  return std::nullopt;
}

void WordDatabase::add_editor_row(WordPair pair) {
  pair = one_line_pair(std::move(pair));
  std::lock_guard lock(impl_->edit_mutex);
  impl_->edit().append(std::move(pair));
  ++impl_->rows_version;
}

bool WordDatabase::set_editor_row(std::size_t row, WordPair pair) {
  pair = one_line_pair(std::move(pair));
  std::lock_guard lock(impl_->edit_mutex);
  if (row >= impl_->row_count()) return false;
  impl_->edit().set(row, std::move(pair));
  ++impl_->rows_version;
  return true;
}

bool WordDatabase::remove_editor_row(std::size_t row) {
  std::lock_guard lock(impl_->edit_mutex);
  if (row >= impl_->row_count()) return false;
  EditedRows& edited = impl_->edit();
  edited.rows.erase(edited.rows.begin() + static_cast<std::ptrdiff_t>(row));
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
