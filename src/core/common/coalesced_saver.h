// Runs a save on its own thread after changes, at most once per window: the first change
// after a quiet spell is saved at once, later ones are gathered until the window since the
// last save has passed. A kill therefore loses at most the changes of the last window.
//
// Threads: request() may be called from any thread and never waits for a save; the saves run
// on the saver's own thread; stop_and_flush() runs on the owner's thread, waits for a save in
// progress, ends the thread and then saves once more on the calling thread if anything was
// requested since the last save.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace novrel {

class CoalescedSaver {
 public:
  using Clock = std::chrono::steady_clock;

  // `save` does the saving and reports its own failures; a failed save is tried again only
  // at the next request.
  CoalescedSaver(std::function<void()> save, Clock::duration window);
  ~CoalescedSaver();  // stop_and_flush()
  CoalescedSaver(const CoalescedSaver&) = delete;
  CoalescedSaver& operator=(const CoalescedSaver&) = delete;

  void request();
  void stop_and_flush();
  // Saves run so far (on either thread).
  int saves() const;

 private:
  void run();

  std::function<void()> save_;
  const Clock::duration window_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  bool saved_once_ = false;
  Clock::time_point last_save_{};
  int saves_ = 0;
  std::thread thread_;
};

}  // namespace novrel
