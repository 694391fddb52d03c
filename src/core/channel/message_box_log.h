// The log of received messages, newest first, with the unseen counter of the main window.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/observer.h"

namespace novrel {

class MessageBoxLog {
 public:
  explicit MessageBoxLog(CoreObserver* observer = nullptr);

  // Poll thread. Counts the entry as unseen while the message box window is hidden.
  void add_message_box_entry(const std::string& category, const std::string& text);
  std::vector<MessageBoxEntry> entries() const;  // newest first
  void clear();
  // The operator opened the message box from the main window: counter 0, caption reset.
  void reset_unseen();
  void set_window_visible(bool visible);
  int unseen() const;
  std::string caption() const;  // "消息盒子", "消息盒子 N" or "消息盒子 99+"

  // Writes the export text (GBK) to a new dated file in `dir`; the file name on success.
  std::optional<std::string> export_to_file(const std::filesystem::path& dir) const;
  std::string export_text() const;

 private:
  CoreObserver* observer_;
  mutable std::mutex mutex_;
  std::vector<MessageBoxEntry> rows_;  // oldest first internally
  int unseen_ = 0;
  bool window_visible_ = false;
};

}  // namespace novrel
