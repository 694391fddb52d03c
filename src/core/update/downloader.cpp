/*
 * Runs one libaria2 download on a worker thread fed by a command queue that the public calls fill
 * under the mutex. Each round of the worker loop takes every queued command, applies it to the
 * Engine, drives the session for one poll while a transfer is running, and publishes a copy of the
 * statistics. Callers read that copy or block on the condition variable until a predicate over it
 * holds. The Engine lives and is used only on the worker thread; the mutex guards the queue, the
 * published copy and the quit flag.
 */
#include "core/update/downloader.h"

#include <aria2/aria2.h>

#include <mutex>
#include <optional>

namespace novrel {

// Example: total 1000, done 250, speed 50 gives 750 bytes left, 15 seconds and 25 percent; done
// beyond total counts as 0 left.
void derive_progress(DownloadStats& stats) {
  std::int64_t left = stats.total_size > stats.done_size ? stats.total_size - stats.done_size : 0;
  stats.remaining_seconds = stats.speed > 0 ? left / stats.speed : 0;
  stats.percent =
      stats.total_size > 0 ? static_cast<int>(stats.done_size * 100 / stats.total_size) : 0;
}

namespace {

// libraryInit runs once per process, however many Downloader objects are made.
std::once_flag aria2_ready;

aria2::KeyVals task_options(const std::filesystem::path& file, std::int64_t speed_limit) {
  std::filesystem::path absolute = std::filesystem::absolute(file);
  aria2::KeyVals options{
      {"dir", absolute.parent_path().string()},
      {"out", absolute.filename().string()},
      {"split", "4"},
      {"max-connection-per-server", "4"},
      {"min-split-size", "1M"},
      {"allow-overwrite", "true"},
      {"auto-file-renaming", "false"},
      {"continue", "true"},
      {"file-allocation", "none"},
      {"max-tries", "2"},
      {"retry-wait", "0"},
      {"connect-timeout", "10"},
      {"timeout", "30"},
  };
  // Only a positive limit adds max-download-limit; 0 or a negative value leaves the speed free.
  if (speed_limit > 0) options.emplace_back("max-download-limit", std::to_string(speed_limit));
  return options;
}

}  // namespace

// Everything that touches libaria2; lives on the downloader thread only.
struct Downloader::Engine {
  aria2::Session* session = nullptr;
  aria2::A2Gid gid = 0;
  DownloadStats stats;
  bool ended = false;

  // Events for any other gid are ignored. refresh runs before the phase changes, so a finishing
  // event records the final sizes; a completion counts as Complete only when the total is known
  // and fully fetched, otherwise Stopped.
  static int on_event(aria2::Session*, aria2::DownloadEvent event, aria2::A2Gid gid, void* data) {
    auto* engine = static_cast<Engine*>(data);
    if (gid != engine->gid) return 0;
    engine->refresh();
    switch (event) {
      case aria2::EVENT_ON_DOWNLOAD_START:
        engine->stats.phase = DownloadPhase::Downloading;
        engine->stats.paused = false;
        break;
      case aria2::EVENT_ON_DOWNLOAD_PAUSE:
        engine->stats.paused = true;
        break;
      case aria2::EVENT_ON_DOWNLOAD_COMPLETE:
        engine->finish(engine->stats.total_size > 0 &&
                       engine->stats.done_size == engine->stats.total_size);
        break;
      case aria2::EVENT_ON_DOWNLOAD_STOP:
      case aria2::EVENT_ON_DOWNLOAD_ERROR:
        engine->finish(false);
        break;
      default:
        break;
    }
    return 0;
  }

  void open() {
    aria2::SessionConfig config;
    config.keepRunning = true;  // pause needs it
    config.useSignalHandler = false;
    config.downloadEventCallback = &Engine::on_event;
    config.userData = this;
    session = aria2::sessionNew({{"no-conf", "true"}, {"quiet", "true"}, {"summary-interval", "0"}},
                                config);
  }

  // The shutdown is followed by polling until run reports nothing left, then the session is freed;
  // the null check makes a second close do nothing.
  void close() {
    if (!session) return;
    aria2::shutdown(session, true);
    while (aria2::run(session, aria2::RUN_ONCE) > 0) {
    }
    aria2::sessionFinal(session);
    session = nullptr;
  }

  // Zero speed makes remaining_seconds 0; ended stops refresh from reading the speed and the run
  // loop from driving the session.
  void finish(bool complete) {
    stats.phase = complete ? DownloadPhase::Complete : DownloadPhase::Stopped;
    stats.speed = 0;
    derive_progress(stats);
    ended = true;
  }

  void refresh() {
    if (!session || gid == 0) return;
    if (aria2::DownloadHandle* handle = aria2::getDownloadHandle(session, gid)) {
      // A zero total, as before the size is known, keeps the last total instead of resetting the
      // percentage.
      if (handle->getTotalLength() > 0) stats.total_size = handle->getTotalLength();
      stats.done_size = handle->getCompletedLength();
      aria2::deleteDownloadHandle(handle);
    }
    if (!ended) stats.speed = aria2::getGlobalStat(session).downloadSpeed;
    derive_progress(stats);
  }

  void apply(const Command& command) {
    switch (command.kind) {
      case Command::Start:
        // Each Start discards any previous session and statistics and opens a fresh session; a
        // failed open or addUri ends at once as Stopped, so waiters wake.
        close();
        stats = DownloadStats{};
        ended = false;
        gid = 0;
        open();
        if (!session || aria2::addUri(session, &gid, {command.url},
                                      task_options(command.file, command.speed_limit)) != 0) {
          finish(false);
        }
        break;
      case Command::Pause:
        // Pause and Resume do nothing before a start or after the end; paused is set only when the
        // pause event arrives.
        if (session && gid && !ended) aria2::pauseDownload(session, gid, true);
        break;
      case Command::Resume:
        if (session && gid && !ended) {
          stats.phase = DownloadPhase::Resumed;
          stats.paused = false;
          aria2::unpauseDownload(session, gid);
        }
        break;
    }
  }
};

Downloader::Downloader() {
  std::call_once(aria2_ready, [] { aria2::libraryInit(); });
  thread_ = std::thread([this] { run(); });
}

Downloader::~Downloader() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Downloader::start(const std::string& url, const std::filesystem::path& file,
                       std::int64_t bytes_per_second) {
  post({Command::Start, url, file, bytes_per_second});
}
void Downloader::pause() {
  post({Command::Pause, {}, {}, 0});
}
void Downloader::resume() {
  post({Command::Resume, {}, {}, 0});
}

void Downloader::post(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  changed_.notify_all();
}

DownloadStats Downloader::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void Downloader::publish(const DownloadStats& stats) {
  {
    std::lock_guard lock(mutex_);
    stats_ = stats;
  }
  changed_.notify_all();
}

bool Downloader::wait_until(const std::function<bool(const DownloadStats&)>& condition,
                            std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // The predicate is rechecked on each notify; false means the deadline passed with the condition
  // still unmet.
  return changed_.wait_for(lock, deadline, [&] { return condition(stats_); });
}

bool Downloader::wait_until_ended(std::chrono::milliseconds deadline) const {
  return wait_until(
      [](const DownloadStats& s) {
        return s.phase == DownloadPhase::Complete || s.phase == DownloadPhase::Stopped;
      },
      deadline);
}

void Downloader::run() {
  Engine engine;
  for (;;) {
    std::deque<Command> pending;
    {
      std::unique_lock lock(mutex_);
      // Without a running transfer there is nothing to drive: sleep until told.
      if (!engine.session || engine.ended) {
        changed_.wait(lock, [&] { return quit_ || !commands_.empty(); });
      }
      if (quit_) break;
      // All queued commands are taken in one swap; commands posted while they are applied wait for
      // the next round.
      pending.swap(commands_);
    }
    for (const Command& command : pending) engine.apply(command);
    if (engine.session && !engine.ended) {
      // Returns after one event poll (at most about a second).
      aria2::run(engine.session, aria2::RUN_ONCE);
      engine.refresh();
    }
    // Published every round, so a Start's reset statistics reach waiters even before the first
    // poll.
    publish(engine.stats);
  }
  engine.close();
}

}  // namespace novrel
