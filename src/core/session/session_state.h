// The one record of the signed-in session, shared by the UI thread, the poll thread and
// the send workers. Texts are read as a consistent copy; the flags are atomic, and every
// change of a flag wakes the threads waiting in wait_until_online() or sleep_for().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/common/abort_signal.h"
#include "core/session/credentials.h"

namespace novrel {

struct SessionValues {
  std::string uin;           // the QQ number as typed, trimmed
  std::string login_pass;    // working value of the digest; never logged or stored
  std::string clientid;      // 7 or 8 random digits, new at every sign-in attempt
  std::string verify_token;  // the check's answer: code, or verify-code type
  std::string ptwebqq;
  std::string vfwebqq;
  std::string psessionid;
};

class SessionState {
 public:
  SessionValues snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  template <class Change>
  void update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(values_);
  }

  // One more at every channel login that opened a session (a sign-in, or a login after going
  // offline): what was learnt in one session, such as the numbers behind uins, is not trusted
  // in the next.
  std::uint64_t session_serial() const { return session_serial_.load(); }
  void count_new_session() { session_serial_.fetch_add(1); }

  bool signed_in() const { return signed_in_.load(); }
  void set_signed_in(bool value) { set_flag(signed_in_, value); }
  bool channel_offline() const { return channel_offline_.load(); }
  void set_channel_offline(bool value) { set_flag(channel_offline_, value); }
  // Program-wide: set once when the operator ends the program; ends the poll loop.
  bool shutting_down() const { return shutting_down_.load(); }
  void request_shutdown() {
    set_flag(shutting_down_, true);
    shutdown_signal_.raise();
  }
  // Raised with the shutdown; hand it to a request that must not outlive the program.
  AbortSignal& shutdown_signal() { return shutdown_signal_; }

  // The status index of the last channel login or status change (1 "online" at start): what
  // a new channel login of the robot's own asks for.
  int status_index() const { return status_index_.load(); }
  void set_status_index(int index) { status_index_.store(index); }

  // The account and password of the last successful sign-in (memory only).
  Credentials& credentials() { return credentials_; }

  // Blocks while offline; returns false as soon as shutting down.
  bool wait_until_online() {
    std::unique_lock lock(wake_mutex_);
    wake_.wait(lock, [&] { return shutting_down_.load() || !channel_offline_.load(); });
    return !shutting_down_.load();
  }
  // Sleeps up to `duration`, cut short by shutdown; returns false when shutting down.
  bool sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(wake_mutex_);
    wake_.wait_for(lock, duration, [&] { return shutting_down_.load(); });
    return !shutting_down_.load();
  }

 private:
  void set_flag(std::atomic<bool>& flag, bool value) {
    {
      std::lock_guard lock(wake_mutex_);
      flag.store(value);
    }
    wake_.notify_all();
  }

  mutable std::mutex mutex_;
  SessionValues values_;
  std::atomic<std::uint64_t> session_serial_{0};
  std::atomic<bool> signed_in_{false};
  std::atomic<bool> channel_offline_{false};
  std::atomic<bool> shutting_down_{false};
  std::atomic<int> status_index_{1};
  Credentials credentials_;
  AbortSignal shutdown_signal_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
};

}  // namespace novrel
