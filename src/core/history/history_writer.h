// Fills the history database from a queue on its own thread, so that recording costs the
// event thread only a lock and a push. Rows are committed in batches at most `flush_every`
// after they were recorded: a kill loses at most that much, never anything committed (WAL).
//
// A database that is damaged is moved aside and a new one made; a disk that refuses (full,
// read-only) is reported once, the rows are held (up to `max_held`, the oldest dropped first)
// and the write is tried again every `retry_every`. Old rows are pruned on the writer thread.
//
// Threads: record() from any thread; the writer thread does every database call and calls
// `report`; construction, stop() and wait_settled() on the owner's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/history_recorder.h"
#include "core/history/history_store.h"

namespace novrel {

struct HistoryRetention {
  int keep_days = 365;              // 0: rows are never too old
  std::int64_t max_rows = 1000000;  // 0: no limit
};

// config/history.ini ([历史记录] 保留天数, 最多条数; GBK); the defaults for a missing file or key.
HistoryRetention read_history_retention(const std::filesystem::path& config_folder);
// data/history.sqlite of a working folder.
std::filesystem::path history_file(const std::filesystem::path& working_folder);

struct HistoryWriterOptions {
  std::filesystem::path file;
  HistoryRetention retention;
  std::chrono::milliseconds flush_every{100};
  std::chrono::milliseconds retry_every{5000};
  std::chrono::milliseconds prune_every{std::chrono::hours(1)};
  std::size_t max_held = 200000;
  // What the operator must hear of (GBK): a damaged database moved aside, a write that failed
  // (once until writing works again), writing working again.
  std::function<void(const std::string&)> report;
  std::function<std::int64_t()> now_ms;  // the clock for stamps and pruning; tests fix it
};

class HistoryWriter final : public HistoryRecorder {
 public:
  // Opens the database on the calling thread to learn the next id, then starts the thread.
  explicit HistoryWriter(HistoryWriterOptions options);
  ~HistoryWriter() override;  // stop()
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  std::uint64_t record(HistoryRow row) override;
  // Commits what is queued (one try) and ends the thread. Later rows are dropped.
  void stop();
  // True once every row recorded before the call is committed (or dropped); false at the
  // deadline, e.g. while the disk refuses.
  bool wait_settled(std::chrono::steady_clock::time_point deadline);

 private:
  using Clock = std::chrono::steady_clock;
  struct Queued {
    std::uint64_t id;
    HistoryRow row;
  };

  void run();
  // Writer thread: tries to commit `held`; true when it is committed.
  bool write(std::vector<StoredHistoryRow>& held);
  bool open_store();
  void prune_if_due();
  void report(const std::string& utf8);

  HistoryWriterOptions options_;
  std::unique_ptr<HistoryStore> store_;  // writer thread (the constructor before it starts)
  bool failing_ = false;                 // writer thread: a failure was reported
  Clock::time_point next_prune_{};       // writer thread

  std::atomic<std::uint64_t> next_id_{1};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_cv_;
  std::vector<Queued> queued_;
  Clock::time_point first_queued_{};
  std::uint64_t recorded_ = 0;
  std::uint64_t settled_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace novrel
