// Downloads one file over several connections with libaria2, on a thread of its own (libaria2
// must be driven from one thread). Pause keeps what was fetched; resume goes on from there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace novrel {

enum class DownloadPhase : int {
  NotStarted = 0,
  Complete = 1,
  Stopped = 2,  // ended before completion
  Resumed = 3,
  Downloading = 4,
};

struct DownloadStats {
  DownloadPhase phase = DownloadPhase::NotStarted;
  std::int64_t total_size = 0;
  std::int64_t done_size = 0;
  std::int64_t speed = 0;  // bytes per second
  std::int64_t remaining_seconds = 0;
  int percent = 0;
  bool paused = false;
};

// remaining_seconds and percent from the sizes and the speed; 0 where a divisor is 0.
void derive_progress(DownloadStats& stats);

class Downloader {
 public:
  Downloader();
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Starts fetching `url` into `file` (an existing file of that name is replaced).
  // `bytes_per_second` limits the speed; 0 leaves it free.
  void start(const std::string& url, const std::filesystem::path& file,
             std::int64_t bytes_per_second = 0);
  void pause();
  void resume();
  DownloadStats stats() const;
  // Blocks until the download has ended (complete or stopped) or the deadline passed.
  bool wait_until_ended(std::chrono::milliseconds deadline) const;
  // Blocks until `condition` holds for the statistics or the deadline passed.
  bool wait_until(const std::function<bool(const DownloadStats&)>& condition,
                  std::chrono::milliseconds deadline) const;

 private:
  struct Command {
    enum Kind { Start, Pause, Resume } kind;
    std::string url;
    std::filesystem::path file;
    std::int64_t speed_limit = 0;
  };
  struct Engine;
  void run();
  void post(Command command);
  void publish(const DownloadStats& stats);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Command> commands_;
  DownloadStats stats_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace novrel
