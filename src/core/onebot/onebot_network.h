// The OneBot v11 network: an OneBot implementation signed in to the account speaks for it over
// one WebSocket link. Its events become the robot's events, the robot's actions become API
// calls. A uin is the QQ number here (and a group's uin, code and number are all the group
// number), so the number lookup gives its value back and nicks come from the lists, the
// message senders and get_stranger_info.
//
// Threads: the link's I/O thread only queues frames and states; one event thread of this
// network takes the queued frames in arrival order and calls NetworkEvents (blocking API calls
// are fine there). Frames that arrive before start_events wait in the queue, so nothing said
// during the sign-in and start-up is lost. Lookups and sends may come from any thread; the
// lists are filled on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/common/observer.h"
#include "core/contacts/contact_tables.h"
#include "core/network/network.h"
#include "core/onebot/onebot_api.h"
#include "core/settings/robot_settings.h"

namespace novrel::onebot {

struct NetworkOptions {
  ConnectionOptions connection;
  std::filesystem::path pictures_folder;  // the custom pictures ("[picN]")
  // Every change of the link's state (on the I/O thread): the desktop's status area or stderr.
  std::function<void(const LinkStatus&)> on_state;
  // What the link notes beside its state (on the I/O thread): skipped frames, refused
  // connections. One line of ASCII/English each.
  std::function<void(const std::string&)> on_note;
};

enum class SignInOutcome { SignedIn, AuthFailed, Failed };

struct SignInResult {
  SignInOutcome outcome = SignInOutcome::Failed;
  std::string account;  // the QQ number
  std::string nick;     // GBK
  std::string reason;   // why not (ASCII)
};

class OneBotNetwork final : public QqNetwork {
 public:
  explicit OneBotNetwork(NetworkOptions options);
  ~OneBotNetwork() override;  // stop_events(), then the link
  OneBotNetwork(const OneBotNetwork&) = delete;
  OneBotNetwork& operator=(const OneBotNetwork&) = delete;

  // Opens the link (reverse mode: listens) and waits until it is up and get_login_info has
  // named the account, or the token was refused, or the link cannot start. A link that is lost
  // meanwhile is waited for again (forward mode reconnects by itself).
  SignInResult sign_in();
  // Reverse mode: the port listened on, once sign_in() has started the link.
  std::uint16_t listening_port() const { return client_.listening_port(); }

  // Joins the network to the robot's settings (the robot's name in outgoing texts) and to the
  // observer of list changes and of the connection's state: told the current state at once,
  // then each change of it (connection_changed, from the I/O thread), until stop_events().
  // Before start_events, on the owner's thread.
  void attach(SettingsHub& settings, CoreObserver* observer);

  NetworkCapabilities capabilities() const override;

  std::string lookup_number(const std::string& value, int form) override;
  std::string lookup_nick(const std::string& uin) override;
  SendOutcome send_message(const std::string& target, const std::string& text, int kind,
                           const std::string& session_id, const std::string& group_code) override;
  void kick_member(const std::string& group_number, const std::string& qq_number) override;
  void answer_join_request(const JoinRequest& request, bool accept,
                           const std::string& reason) override;

  void start_events(NetworkEvents& events) override;
  void stop_events() override;
  // Closes the link: nothing tells the implementation that the robot leaves.
  void sign_out() override;

  AccountPresence read_presence() override;
  void load_friend_list() override;
  void load_group_list() override;

  // The lists as the windows show them: every cell filled at once (numbers are known).
  FriendTable& friends() { return friends_; }
  GroupTable& groups() { return groups_; }
  // One group's members (blocking; empty on failure).
  std::vector<MemberEntry> group_members(const std::string& group_number);

 private:
  void take_frame(Frame&& frame);      // I/O thread
  void take_state(const LinkStatus&);  // I/O thread
  void run_events();                   // event thread
  void deliver(Frame& frame);          // event thread
  void remember_nick(const std::string& number, const std::string& nick);
  // Tells the relay the link's connection state when it differs from the last one told.
  void tell_state_locked();

  // Passes list changes to the observer given by attach().
  class Relay final : public CoreObserver {
   public:
    void set(CoreObserver* target) { target_.store(target); }
    void contacts_reset(ContactList list) override {
      if (CoreObserver* t = target_.load()) t->contacts_reset(list);
    }
    void contact_row_changed(ContactList list, int row) override {
      if (CoreObserver* t = target_.load()) t->contact_row_changed(list, row);
    }
    void connection_changed(const ConnectionStatus& status) override {
      if (CoreObserver* t = target_.load()) t->connection_changed(status);
    }

   private:
    std::atomic<CoreObserver*> target_{nullptr};
  };

  NetworkOptions options_;
  Relay relay_;
  FriendTable friends_;
  GroupTable groups_;
  SettingsHub* settings_ = nullptr;

  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  LinkStatus link_;
  // Under state_mutex_: whether attach() came, and the connection state last told.
  bool attached_ = false;
  std::optional<ConnectionStatus> told_;
  std::string self_id_;  // set by sign_in, then only read
  std::atomic<bool> offline_told_{false};  // the account's going offline is told once
  std::string self_nick_;

  std::mutex nick_mutex_;
  std::map<std::string, std::string> nicks_;  // QQ number -> GBK nick

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Frame> queue_;
  bool stopping_ = false;
  NetworkEvents* events_ = nullptr;
  std::thread event_thread_;

  OneBotClient client_;  // last: its I/O thread calls into the members above
};

}  // namespace novrel::onebot
