/*
 * Turns recorded rows into committed database rows on a single writer thread. record() stamps and
 * numbers a row and queues it under mutex_. run() waits out flush_every from the first queued row,
 * converts the batch to UTF-8 stored rows and trims them to max_held. It then hands them to
 * write(), which opens the HistoryStore, moves a damaged one aside or reopens it as needed.
 * recorded_ and settled_ count rows in and rows done, so wait_settled() can tell when everything
 * recorded before it has been committed or given up.
 */
#include "core/history/history_writer.h"

#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "core/history/readable_text.h"
#include "core/text/charset.h"

namespace novrel {
namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Builds the stored form: GBK fields become UTF-8, the direction becomes its name, and the text
// becomes what readable_history_text makes of it.
StoredHistoryRow stored(std::uint64_t id, const HistoryRow& row) {
  StoredHistoryRow out;
  out.id = id;
  out.time_ms = row.time_ms;
  out.network = gbk_to_utf8(row.network);
  out.direction = history_direction_name(row.direction);
  out.category = gbk_to_utf8(row.category);
  out.contact = gbk_to_utf8(row.contact);
  out.nick = gbk_to_utf8(row.nick);
  out.group_number = gbk_to_utf8(row.group_number);
  out.text = readable_history_text(row.text, row.text_form);
  out.answers = row.answers;
  return out;
}

// Reads a plain decimal from the history section, with both names converted to GBK like the file.
// Empty text, any non-digit (signs included), or a value already past 1'000'000'000'000 before the
// next digit gives the fallback, so results stay under about 10^13.
std::int64_t read_number(const CSimpleIniA& ini, const char* key, std::int64_t fallback) {
  const std::string section = utf8_to_gbk("历史记录");
  const char* value = ini.GetValue(section.c_str(), utf8_to_gbk(key).c_str(), nullptr);
  if (!value || !*value) return fallback;
  std::int64_t number = 0;
  for (const char* c = value; *c; ++c) {
    if (*c < '0' || *c > '9' || number > 1'000'000'000'000LL) return fallback;
    number = number * 10 + (*c - '0');
  }
  return number;
}

}  // namespace

HistoryRetention read_history_retention(const std::filesystem::path& config_folder) {
  HistoryRetention retention;
  CSimpleIniA ini;
  if (ini.LoadFile((config_folder / "history.ini").c_str()) < 0) return retention;
  // The cap keeps keep_days * kDayMs at most 1,000,000 * 86,400,000 = 8.64e13 ms, well inside
  // int64.
  retention.keep_days =
      static_cast<int>(std::min<std::int64_t>(read_number(ini, "保留天数", 365), 1'000'000));
  retention.max_rows = read_number(ini, "最多条数", retention.max_rows);
  return retention;
}

std::filesystem::path history_file(const std::filesystem::path& working_folder) {
  return working_folder / "data" / "history.sqlite";
}

HistoryWriter::HistoryWriter(HistoryWriterOptions options) : options_(std::move(options)) {
  if (!options_.now_ms) options_.now_ms = system_now_ms;
  if (open_store()) {
    next_id_ = store_->max_id() + 1;
  } else {
    // Without the database the last id is unknown: start above any id a past run could have
    // given, so rows held now never collide with rows already stored.
    next_id_ = static_cast<std::uint64_t>(options_.now_ms()) * 1000;
  }
  // The thread is started last: from here on store_, failing_ and next_prune_ belong to the writer
  // thread.
  thread_ = std::thread([this] { run(); });
}

HistoryWriter::~HistoryWriter() {
  stop();
}

std::uint64_t HistoryWriter::record(HistoryRow row) {
  if (row.time_ms == 0) row.time_ms = options_.now_ms();
  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  bool first;
  {
    std::lock_guard lock(mutex_);
    // After stop() the row is dropped and not counted in recorded_, so wait_settled never waits
    // for it.
    if (stopping_) return id;
    first = queued_.empty();
    if (first) first_queued_ = Clock::now();
    queued_.push_back({id, std::move(row)});
    ++recorded_;
  }
  // The writer sleeps only while nothing is queued; later rows wait for the batch's time.
  if (first) wake_.notify_one();
  return id;
}

void HistoryWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool HistoryWriter::wait_settled(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = recorded_;
  return settled_cv_.wait_until(lock, deadline, [&] { return settled_ >= target; });
}

void HistoryWriter::run() {
  std::vector<StoredHistoryRow> held;  // converted, not yet committed
  Clock::time_point next_retry{};
  for (;;) {
    std::vector<Queued> batch;
    bool stopping;
    {
      std::unique_lock lock(mutex_);
      // Sleeps until there is work, then until the batch is due: flush_every after the first
      // queued row, or the retry time while held rows await a retry. stop() ends either wait.
      wake_.wait(lock, [&] { return stopping_ || !queued_.empty() || !held.empty(); });
      const Clock::time_point until =
          held.empty() ? first_queued_ + options_.flush_every : next_retry;
      wake_.wait_until(lock, until, [&] { return stopping_; });
      batch.swap(queued_);
      stopping = stopping_;
    }
    for (const Queued& queued : batch) held.push_back(stored(queued.id, queued.row));
    std::uint64_t dropped = 0;
    if (held.size() > options_.max_held) {
      dropped = held.size() - options_.max_held;
      // Oldest rows go first: 199,995 held plus 10 new with max_held 200000 drops 5, and those 5
      // count as settled.
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    const std::size_t attempted = held.size();
    const bool written = write(held);
    if (written) prune_if_due();
    next_retry = Clock::now() + options_.retry_every;
    {
      std::lock_guard lock(mutex_);
      // Rows still held after a failed write settle only when a later write commits them.
      settled_ += dropped + (written ? attempted : 0);
      // Whatever cannot be written at the end is given up, so nobody waits for it.
      if (stopping) settled_ = recorded_;
    }
    settled_cv_.notify_all();
    if (stopping) return;
  }
}

bool HistoryWriter::open_store() {
  std::string error;
  HistoryFault fault = HistoryFault::kNone;
  std::error_code ignored;
  std::filesystem::create_directories(options_.file.parent_path(), ignored);
  store_ = HistoryStore::open(options_.file, error, fault);
  // A corrupt file is moved aside and opened afresh once; if it cannot be moved, it fails like any
  // other error.
  if (!store_ && fault == HistoryFault::kCorrupt) {
    const std::filesystem::path aside = HistoryStore::move_aside(options_.file);
    if (!aside.empty()) {
      report("历史数据库已损坏，已移到 " + aside.filename().string() + "，并新建了一个");
      store_ = HistoryStore::open(options_.file, error, fault);
    }
  }
  if (!store_ && !failing_) {
    failing_ = true;
    report("历史记录无法写入（" + error + "），稍后重试");
  }
  return store_ != nullptr;
}

bool HistoryWriter::write(std::vector<StoredHistoryRow>& held) {
  if (held.empty()) return true;
  // Two tries at most: after corruption the rows go once into a new database. Any other fault, or
  // a second corruption, leaves them held for the retry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!store_ && !open_store()) return false;
    std::string error;
    const HistoryFault fault = store_->insert(held, error);
    if (fault == HistoryFault::kNone) {
      held.clear();
      if (failing_) {
        failing_ = false;
        report("历史记录恢复写入");
      }
      return true;
    }
    store_.reset();
    if (fault == HistoryFault::kCorrupt) {
      const std::filesystem::path aside = HistoryStore::move_aside(options_.file);
      if (!aside.empty()) {
        report("历史数据库已损坏，已移到 " + aside.filename().string() + "，并新建了一个");
      }
      continue;  // once more, into the new database
    }
    if (!failing_) {
      failing_ = true;
      report("历史记录无法写入（" + error + "），稍后重试");
    }
    return false;
  }
  return false;
}

void HistoryWriter::prune_if_due() {
  const Clock::time_point now = Clock::now();
  // next_prune_ starts at the clock's epoch, so the first committed write prunes, and after that
  // pruning runs once per prune_every.
  if (!store_ || now < next_prune_) return;
  next_prune_ = now + options_.prune_every;
  const HistoryRetention& keep = options_.retention;
  // keep_days 0 gives the lowest cutoff, so nothing is too old; 365 days cuts at now_ms -
  // 31,536,000,000.
  const std::int64_t cutoff = keep.keep_days > 0 ? options_.now_ms() - keep.keep_days * kDayMs
                                                 : std::numeric_limits<std::int64_t>::min();
  store_->prune(cutoff, keep.max_rows);
}

void HistoryWriter::report(const std::string& utf8) {
  if (options_.report) options_.report(utf8_to_gbk(utf8));
}

}  // namespace novrel
