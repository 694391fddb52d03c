// The test plug-in "blocking" seen from the test: its plugmain waits until released. The test
// opens the very file the host loads, so both share the library's state. A watchdog releases
// the plug-in at a deadline, so that a host which waits for the call fails instead of hanging.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace novrel::testing {

class BlockingPlugin {
 public:
  static constexpr int kLimitMs = 20000;

  // `file`: the copy of blocking.vxp.so inside the host's plugin folder.
  explicit BlockingPlugin(const std::filesystem::path& file)
      : handle_(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(handle_, nullptr) << ::dlerror();
    if (handle_ == nullptr) return;
    wait_blocked_ = reinterpret_cast<int (*)(int)>(::dlsym(handle_, "test_wait_blocked"));
    blocked_calls_ = reinterpret_cast<int (*)()>(::dlsym(handle_, "test_blocked_calls"));
    release_ = reinterpret_cast<void (*)()>(::dlsym(handle_, "test_release"));
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::milliseconds(kLimitMs), [&] { return done_; })) {
        released_by_watchdog_ = true;
      }
      lock.unlock();
      release_();
    });
  }
  ~BlockingPlugin() {
    release();
    if (watchdog_.joinable()) watchdog_.join();
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  BlockingPlugin(const BlockingPlugin&) = delete;
  BlockingPlugin& operator=(const BlockingPlugin&) = delete;

  // True once a plugmain call is blocked (false at the deadline).
  bool wait_blocked() { return handle_ != nullptr && wait_blocked_(kLimitMs) == 1; }
  int blocked_calls() { return handle_ == nullptr ? 0 : blocked_calls_(); }
  // Lets the blocked calls return.
  void release() {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // True when the deadline, not the test, let the calls go.
  bool released_by_watchdog() {
    std::lock_guard lock(mutex_);
    return released_by_watchdog_;
  }

 private:
  void* handle_;
  int (*wait_blocked_)(int) = nullptr;
  int (*blocked_calls_)() = nullptr;
  void (*release_)() = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool released_by_watchdog_ = false;
  std::thread watchdog_;
};

}  // namespace novrel::testing
