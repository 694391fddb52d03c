// The log of received messages, newest first, with the unseen counter of the main window.
// It keeps the newest entries only (1,000 unless told otherwise; the desktop keeps 10,000 and
// says how many were dropped): a robot that runs for months must not grow without end.
#pragma once

#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/message_log_sink.h"
#include "core/common/observer.h"

namespace novrel {

// "9:5:7": hour, minute and second without leading zeros.
std::string message_box_time(const std::tm& local);
// "2012358494" + eight digits + ".txt": the export file name for a local date and time.
std::string message_box_export_name(const std::tm& local, const std::string& eight_digits);

class MessageBoxLog final : public MessageLogSink {
 public:
  using LocalClock = std::function<std::tm()>;

  static constexpr std::size_t kKeptHeadless = 1'000;
  static constexpr std::size_t kKeptDesktop = 10'000;

  explicit MessageBoxLog(CoreObserver* observer = nullptr);
  // `clock` gives the local date and time of logging and exporting (tests fix it).
  MessageBoxLog(CoreObserver* observer, LocalClock clock);

  // Poll thread. Counts the entry as unseen while the message box window is hidden.
  void add_message_box_entry(const std::string& category, const std::string& text) override;
  std::vector<MessageBoxEntry> entries() const;  // newest first, the kept ones
  // Keeps the newest `count` entries (at least one) from now on; older ones are dropped.
  void keep_last(std::size_t count);
  // Entries dropped for the bound since the start or the last clear.
  std::size_t dropped() const;
  void clear();
  // The operator opened the message box from the main window: counter 0, caption reset.
  void reset_unseen();
  void set_window_visible(bool visible);
  int unseen() const;
  std::string caption() const;  // "消息盒子", "消息盒子 N" or "消息盒子 99+"

  // Writes the export text (GBK) of the kept entries to a new dated file in `dir`; the file
  // name on success.
  std::optional<std::string> export_to_file(const std::filesystem::path& dir) const;
  std::string export_text() const;

 private:
  void notify_unseen(int count);

  CoreObserver* observer_;
  LocalClock clock_;
  // Held while notifying, so observers see the changes in the order they were made.
  mutable std::mutex notify_mutex_;
  mutable std::mutex mutex_;
  std::deque<MessageBoxEntry> rows_;  // oldest first internally
  std::size_t kept_ = kKeptHeadless;
  std::size_t dropped_ = 0;
  int unseen_ = 0;
  bool window_visible_ = false;
};

}  // namespace novrel
