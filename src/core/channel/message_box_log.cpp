/*
 * Keeps received messages in a bounded deque, counts the ones added while the window is hidden,
 * and reports each change to the optional observer. add_message_box_entry, clear and reset_unseen
 * hold notify_mutex_ across both the update and its notification but hold mutex_ only for the
 * update, so notifications keep the order of the changes while readers such as entries() and
 * unseen() wait only for mutex_. Export renders the kept entries newest first in GBK with CRLF
 * line ends and writes them with an atomic file replacement.
 */
#include "core/channel/message_box_log.h"

#include <algorithm>

#include "core/common/stored_file.h"
#include "core/text/charset.h"
#include "core/common/random.h"

namespace novrel {
namespace {

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

const std::string& base_caption() {
  // Converted to GBK once and reused, so every caption is GBK.
  static const std::string caption = utf8_to_gbk("消息盒子");
  return caption;
}

std::string caption_for(int unseen) {
  if (unseen <= 0) return base_caption();
  // Counts above 99 show as "99+", so 150 gives the base caption followed by " 99+"; zero or less
  // gives the bare caption.
  if (unseen > 99) return base_caption() + " 99+";
  return base_caption() + " " + std::to_string(unseen);
}

}  // namespace

std::string message_box_time(const std::tm& local) {
  return std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + ":" +
         std::to_string(local.tm_sec);
}

std::string message_box_export_name(const std::tm& local, const std::string& eight_digits) {
  // Fields are written without padding: 5 March 2012 at 8:04:09 gives "201235849" before the eight
  // digits.
  return std::to_string(local.tm_year + 1900) + std::to_string(local.tm_mon + 1) +
         std::to_string(local.tm_mday) + std::to_string(local.tm_hour) +
         std::to_string(local.tm_min) + std::to_string(local.tm_sec) + eight_digits + ".txt";
}

MessageBoxLog::MessageBoxLog(CoreObserver* observer) : MessageBoxLog(observer, local_now) {}

MessageBoxLog::MessageBoxLog(CoreObserver* observer, LocalClock clock)
    : observer_(observer), clock_(clock ? std::move(clock) : LocalClock(local_now)) {}

void MessageBoxLog::add_message_box_entry(const std::string& category, const std::string& text) {
  std::lock_guard notify_lock(notify_mutex_);
  MessageBoxEntry entry{category, message_box_time(clock_()), text};
  // Stays -1, meaning no notification, while the window is visible; the counter then is not
  // changed either.
  int unseen = -1;
  {
    std::lock_guard lock(mutex_);
    if (!window_visible_) unseen = ++unseen_;
    rows_.push_back(entry);
    // With kept_ at 1,000, the 1,001st entry pushes out the oldest one and raises dropped_ by one.
    if (rows_.size() > kept_) {
      rows_.pop_front();
      ++dropped_;
    }
  }
  if (unseen >= 0) notify_unseen(unseen);
  if (observer_) observer_->message_logged(entry);
}

std::vector<MessageBoxEntry> MessageBoxLog::entries() const {
  std::lock_guard lock(mutex_);
  // rows_ is oldest first, so a reversed copy gives callers newest first.
  return std::vector<MessageBoxEntry>(rows_.rbegin(), rows_.rend());
}

void MessageBoxLog::keep_last(std::size_t count) {
  std::lock_guard lock(mutex_);
  // A count of 0 is raised to 1.
  kept_ = std::max<std::size_t>(count, 1);
  while (rows_.size() > kept_) {
    rows_.pop_front();
    ++dropped_;
  }
}

std::size_t MessageBoxLog::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void MessageBoxLog::clear() {
  std::lock_guard notify_lock(notify_mutex_);
  {
    std::lock_guard lock(mutex_);
    rows_.clear();
    // dropped_ restarts with the log, but unseen_ is left as it was.
    dropped_ = 0;
  }
  if (observer_) observer_->message_log_cleared();
}

void MessageBoxLog::reset_unseen() {
  std::lock_guard notify_lock(notify_mutex_);
  {
    std::lock_guard lock(mutex_);
    unseen_ = 0;
  }
  notify_unseen(0);
}

void MessageBoxLog::set_window_visible(bool visible) {
  std::lock_guard lock(mutex_);
  window_visible_ = visible;
}

int MessageBoxLog::unseen() const {
  std::lock_guard lock(mutex_);
  return unseen_;
}

std::string MessageBoxLog::caption() const {
  return caption_for(unseen());
}

std::string MessageBoxLog::export_text() const {
  static const std::string separator = "---";
  static const std::string colon_line = utf8_to_gbk("：") + "\r\n";
  std::string text;
  for (const MessageBoxEntry& entry : entries()) {
    text += entry.category;
    text += separator;
    text += entry.time;
    text += colon_line;
    text += entry.text;
    text += "\r\n";
  }
  return text;
}

std::optional<std::string> MessageBoxLog::export_to_file(const std::filesystem::path& dir) const {
  // The first eight characters of random_digits() follow the timestamp, so two exports within the
  // same second are told apart.
  const std::string name = message_box_export_name(clock_(), random_digits().substr(0, 8));
  // If the write fails, no name is returned.
  if (!replace_file_atomically(dir / name, export_text())) return std::nullopt;
  return name;
}

void MessageBoxLog::notify_unseen(int count) {
  if (observer_) observer_->unseen_count_changed(count, caption_for(count));
}

}  // namespace novrel
