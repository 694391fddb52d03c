// Core events for whoever shows them (the desktop windows, the headless runner, tests).
// Notifications arrive on the thread that made the change (poll thread, send workers,
// UI thread); an observer that touches widgets must re-post them to its own thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace novrel {

enum class ContactList { Friends, Groups };

// What the operator sees of the link to the QQ network: online, reconnecting by itself, or
// offline (signed out, kicked, or given up).
enum class ConnectionState { Online, Reconnecting, Offline };
struct ConnectionStatus {
  ConnectionState state = ConnectionState::Offline;
  std::string reason;  // GBK; empty when there is nothing to add
};

struct MessageBoxEntry {
  std::string category;  // "好友", "Q群" or "临时" (GBK)
  std::string time;      // "9:5:7"
  std::string text;      // GBK
};

class CoreObserver {
 public:
  virtual ~CoreObserver() = default;
  // A list was rebuilt (rows numbered, cells empty).
  virtual void contacts_reset(ContactList) {}
  // A row (1-based) got its number or name.
  virtual void contact_row_changed(ContactList, int /*row*/) {}
  virtual void message_logged(const MessageBoxEntry&) {}
  virtual void message_log_cleared() {}
  // The unseen counter of the message box changed; `caption` is the button text.
  virtual void unseen_count_changed(int /*count*/, const std::string& /*caption*/) {}
  // The server signed the account out elsewhere: show the notice, show status "离线".
  virtual void kicked_offline() {}
  // The network lost the session for another reason.
  virtual void session_lost() {}
  // The connection's state changed (see ConnectionStatus).
  virtual void connection_changed(const ConnectionStatus&) {}
  // A pair learned by chat joined the editable copy of the reply database.
  virtual void word_pair_learned(const std::string& /*question*/, const std::string& /*answer*/) {}
  virtual void picture_list_changed() {}
  // A plug-in library was refused; `message` (GBK) says which and why.
  virtual void plugin_refused(const std::string& /*message*/) {}
  // The history database was moved aside, could not be written, or works again (GBK).
  virtual void history_problem(const std::string& /*message*/) {}
};

// Forwards every event to the observers registered with it.
class ObserverHub final : public CoreObserver {
 public:
  void add(CoreObserver* observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
  }
  void remove(CoreObserver* observer) {
    std::lock_guard lock(mutex_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  }

  void contacts_reset(ContactList list) override {
    each([&](CoreObserver& o) { o.contacts_reset(list); });
  }
  void contact_row_changed(ContactList list, int row) override {
    each([&](CoreObserver& o) { o.contact_row_changed(list, row); });
  }
  void message_logged(const MessageBoxEntry& entry) override {
    each([&](CoreObserver& o) { o.message_logged(entry); });
  }
  void message_log_cleared() override {
    each([&](CoreObserver& o) { o.message_log_cleared(); });
  }
  void unseen_count_changed(int count, const std::string& caption) override {
    each([&](CoreObserver& o) { o.unseen_count_changed(count, caption); });
  }
  void kicked_offline() override {
    each([&](CoreObserver& o) { o.kicked_offline(); });
  }
  void session_lost() override {
    each([&](CoreObserver& o) { o.session_lost(); });
  }
  void connection_changed(const ConnectionStatus& status) override {
    each([&](CoreObserver& o) { o.connection_changed(status); });
  }
  void word_pair_learned(const std::string& question, const std::string& answer) override {
    each([&](CoreObserver& o) { o.word_pair_learned(question, answer); });
  }
  void picture_list_changed() override {
    each([&](CoreObserver& o) { o.picture_list_changed(); });
  }
  void plugin_refused(const std::string& message) override {
    each([&](CoreObserver& o) { o.plugin_refused(message); });
  }
  void history_problem(const std::string& message) override {
    each([&](CoreObserver& o) { o.history_problem(message); });
  }

 private:
  template <class F>
  void each(F&& f) {
    std::vector<CoreObserver*> copy;
    {
      std::lock_guard lock(mutex_);
      copy = observers_;
    }
    for (CoreObserver* o : copy) f(*o);
  }

  std::mutex mutex_;
  std::vector<CoreObserver*> observers_;
};

}  // namespace novrel
