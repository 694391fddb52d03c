// The WebQQ network: the poll loop and its decoder deliver the events, the service API answers
// the lookups and fills the lists, the channel server carries messages, status and sign-out.
// Thread use is that of QqNetwork; the parts say more of theirs.
#pragma once

#include <optional>

#include "core/channel/event_decoder.h"
#include "core/channel/group_admin_requests.h"
#include "core/channel/poll_loop.h"
#include "core/common/observer.h"
#include "core/contacts/contact_lists.h"
#include "core/contacts/lookups.h"
#include "core/network/network.h"
#include "core/outgoing/picture_table.h"
#include "core/outgoing/sender.h"
#include "core/session/presence.h"
#include "core/session/services.h"
#include "core/settings/robot_settings.h"
#include "core/webqq/session_supervisor.h"
#include "core/common/random.h"

namespace novrel {

struct WebQqLinks {
  Services services;               // the program-wide records; they outlive the network
  const SettingsHub& settings;     // the font of sent messages
  const PictureTable& pictures;    // send codes of the custom pictures
  MessageIdSequence& message_ids;  // shared by every send
  OutgoingQueue& queue;            // the list loads queue their row fills here
  CoreObserver* observer;          // list changes
};

class WebQqNetwork final : public QqNetwork, private CoreObserver {
 public:
  explicit WebQqNetwork(WebQqLinks links);
  ~WebQqNetwork() override;  // stop_events()
  WebQqNetwork(const WebQqNetwork&) = delete;
  WebQqNetwork& operator=(const WebQqNetwork&) = delete;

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
  void sign_out() override;

  AccountPresence read_presence() override;
  void load_friend_list() override;
  void load_group_list() override;

  // Who gives a picture code when the robot signs in again by itself; before start_events.
  void set_operator_prompt(OperatorPrompt* prompt) { supervisor_.set_prompt(prompt); }

  // The WebQQ parts the windows work with directly.
  ContactLists& contacts() { return contacts_; }
  Presence& presence() { return presence_; }

 private:
  // The poll loop's notices: the kick passed on as the network event, the connection's state
  // to the robot's observers.
  void kicked_offline() override;
  void connection_changed(const ConnectionStatus& status) override;

  Services services_;
  Lookups lookups_;
  Sender sender_;
  GroupAdminRequests admin_;
  ContactLists contacts_;
  Presence presence_;
  SessionSupervisor supervisor_;
  CoreObserver* observer_;
  NetworkEvents* events_ = nullptr;  // set before the poll thread starts, then only read
  std::optional<EventDecoder> decoder_;
  PollLoop poll_loop_;
};

}  // namespace novrel
