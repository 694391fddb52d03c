/*
 * Implements CoalescedSaver with one flag, pending_. request() sets it, and whichever thread runs
 * the save clears it: run() on the saver thread during normal work, or stop_and_flush() once at
 * the end.
 */
#include "core/common/coalesced_saver.h"

namespace novrel {

CoalescedSaver::CoalescedSaver(std::function<void()> save, Clock::duration window)
    : save_(std::move(save)), window_(window), thread_([this] { run(); }) {}

CoalescedSaver::~CoalescedSaver() {
  stop_and_flush();
}

void CoalescedSaver::request() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    pending_ = true;
  }
  wake_.notify_one();
}

int CoalescedSaver::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

void CoalescedSaver::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    // With a 5 s window, a save at 0 s and a request at 2 s wait until 5 s. Any requests made up
    // to then join that one save.
    if (saved_once_) {
      // Within the window of the last save: gather until it has passed (or the stop, which
      // leaves the pending save to stop_and_flush()).
      const Clock::time_point due = last_save_ + window_;
      if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
    }
    // The state is updated before unlocking, so a request made during save_() sets pending_ again
    // and leads to another save.
    pending_ = false;
    saved_once_ = true;
    last_save_ = Clock::now();
    ++saves_;
    lock.unlock();
    save_();
    lock.lock();
  }
}

void CoalescedSaver::stop_and_flush() {
  bool flush = false;
  {
    std::lock_guard lock(mutex_);
    // stopped_ makes the destructor's call do nothing after an explicit stop_and_flush().
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    // The thread has ended, so a pending_ that is still set is a request it left for this final
    // save.
    flush = pending_;
    pending_ = false;
    if (flush) ++saves_;
  }
  if (flush) save_();
}

}  // namespace novrel
