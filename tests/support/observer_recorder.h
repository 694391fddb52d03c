// The core observer of the tests: keeps every notification in the order it came, from any
// thread, and lets the test thread wait for the ones it expects.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common/observer.h"

namespace novrel::testing {

struct Notification {
  enum class Kind {
    ContactsReset,
    ContactRowChanged,
    MessageLogged,
    MessageLogCleared,
    UnseenCountChanged,
    KickedOffline,
    SessionLost,
    ConnectionChanged,
    WordPairLearned,
    PictureListChanged,
    PluginRefused,
  };
  explicit Notification(Kind told) : kind(told) {}

  Kind kind;
  ContactList list = ContactList::Friends;  // contacts_reset, contact_row_changed
  int number = 0;                           // the row; the unseen count
  // The logged entry's text, the unseen caption, the connection's reason, the learned question,
  // the refusal message.
  std::string text;
  std::string answer;       // the learned answer
  MessageBoxEntry entry;    // the logged entry
  ConnectionState state{};  // connection_changed

  // One readable line: the notification's name, then its values.
  std::string line() const {
    switch (kind) {
      case Kind::ContactsReset:
        return "contacts_reset " + list_name();
      case Kind::ContactRowChanged:
        return "contact_row_changed " + list_name() + " " + std::to_string(number);
      case Kind::MessageLogged:
        return "message_logged " + text;
      case Kind::MessageLogCleared:
        return "message_log_cleared";
      case Kind::UnseenCountChanged:
        return "unseen_count_changed " + std::to_string(number) + " " + text;
      case Kind::KickedOffline:
        return "kicked_offline";
      case Kind::SessionLost:
        return "session_lost";
      case Kind::ConnectionChanged:
        return "connection_changed " + state_name() + (text.empty() ? "" : " " + text);
      case Kind::WordPairLearned:
        return "word_pair_learned " + text + " " + answer;
      case Kind::PictureListChanged:
        return "picture_list_changed";
      case Kind::PluginRefused:
        return "plugin_refused " + text;
    }
    return "?";
  }

 private:
  std::string list_name() const { return list == ContactList::Friends ? "friends" : "groups"; }
  std::string state_name() const {
    switch (state) {
      case ConnectionState::Online:
        return "online";
      case ConnectionState::Reconnecting:
        return "reconnecting";
      case ConnectionState::Offline:
        return "offline";
    }
    return "?";
  }
};

class ObserverRecorder : public CoreObserver {
 public:
  using Kind = Notification::Kind;

  ObserverRecorder() = default;
  // `also` hears each notification as well, on the notifying thread, after it is kept.
  explicit ObserverRecorder(std::function<void(const Notification&)> also)
      : also_(std::move(also)) {}

  void contacts_reset(ContactList list) override {
    Notification told{Kind::ContactsReset};
    told.list = list;
    keep(std::move(told));
  }
  void contact_row_changed(ContactList list, int row) override {
    Notification told{Kind::ContactRowChanged};
    told.list = list;
    told.number = row;
    keep(std::move(told));
  }
  void message_logged(const MessageBoxEntry& entry) override {
    Notification told{Kind::MessageLogged};
    told.text = entry.text;
    told.entry = entry;
    keep(std::move(told));
  }
  void message_log_cleared() override { keep(Notification{Kind::MessageLogCleared}); }
  void unseen_count_changed(int count, const std::string& caption) override {
    Notification told{Kind::UnseenCountChanged};
    told.number = count;
    told.text = caption;
    keep(std::move(told));
  }
  void kicked_offline() override { keep(Notification{Kind::KickedOffline}); }
  void session_lost() override { keep(Notification{Kind::SessionLost}); }
  void connection_changed(const ConnectionStatus& status) override {
    Notification told{Kind::ConnectionChanged};
    told.state = status.state;
    told.text = status.reason;
    keep(std::move(told));
  }
  void word_pair_learned(const std::string& question, const std::string& answer) override {
    Notification told{Kind::WordPairLearned};
    told.text = question;
    told.answer = answer;
    keep(std::move(told));
  }
  void picture_list_changed() override { keep(Notification{Kind::PictureListChanged}); }
  void plugin_refused(const std::string& message) override {
    Notification told{Kind::PluginRefused};
    told.text = message;
    keep(std::move(told));
  }

  std::vector<Notification> all() const {
    std::lock_guard lock(mutex_);
    return kept_;
  }
  std::vector<Notification> of(Kind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<Notification> chosen;
    for (const Notification& n : kept_) {
      if (n.kind == kind) chosen.push_back(n);
    }
    return chosen;
  }
  int count(Kind kind) const {
    std::lock_guard lock(mutex_);
    return count_locked(kind);
  }
  // Every notification as its line(), in order.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const Notification& n : kept_) lines.push_back(n.line());
    return lines;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    kept_.clear();
  }
  // Waits until `holds` is true of the notifications kept; false after `timeout`. `holds`
  // runs under the recorder's lock: it must not call the recorder.
  bool wait_until(const std::function<bool(const std::vector<Notification>&)>& holds,
                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return holds(kept_); });
  }
  // Waits until at least `count` notifications of `kind` came; false after `timeout`.
  bool wait_for(Kind kind, int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_locked(kind) >= count; });
  }

 private:
  void keep(Notification notification) {
    {
      std::lock_guard lock(mutex_);
      kept_.push_back(notification);
      changed_.notify_all();
    }
    if (also_) also_(notification);
  }
  int count_locked(Kind kind) const {
    return static_cast<int>(std::count_if(kept_.begin(), kept_.end(),
                                          [&](const Notification& n) { return n.kind == kind; }));
  }

  std::function<void(const Notification&)> also_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Notification> kept_;
};

}  // namespace novrel::testing
