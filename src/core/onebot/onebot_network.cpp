/*
 * Bridges a OneBot client link to the robot's network interface. The constructor gives the client
 * two callbacks that run on its I/O thread. take_frame filters frames into queue_. take_state
 * records link_, reports it through the relay once attached, and wakes sign_in. run_events, on the
 * thread that start_events creates, drains queue_ in arrival order, and deliver turns each frame
 * into a NetworkEvents call. Sends, lookups and list loads call the client directly on the
 * caller's thread. Nicks learned from lists, messages and lookups are shared in nicks_ under
 * nick_mutex_.
 */
#include "core/onebot/onebot_network.h"

#include <type_traits>
#include <utility>

#include "core/onebot/onebot_pictures.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/text/charset.h"

namespace novrel::onebot {

// client_ is built after every member its handlers touch, and the lambdas capture this, so the
// frames and states it reports once started always find a complete object.
OneBotNetwork::OneBotNetwork(NetworkOptions options)
    : options_(std::move(options)),
      friends_(ContactList::Friends, &relay_),
      groups_(ContactList::Groups, &relay_),
      client_(options_.connection,
              OneBotClient::Handlers{[this](Frame&& frame) { take_frame(std::move(frame)); },
                                     [this](const LinkStatus& status) { take_state(status); },
                                     options_.on_note}) {}

OneBotNetwork::~OneBotNetwork() {
  // The event thread is joined and the relay detached before the link stops, so no delivery is
  // under way and no state report reaches an observer while the client shuts down.
  stop_events();
  client_.stop();
}

SignInResult OneBotNetwork::sign_in() {
  SignInResult result;
  // A non-empty string from start() means the link could not start; the result keeps outcome
  // Failed with that text as its reason.
  if (std::string why = client_.start(); !why.empty()) {
    result.reason = why;
    return result;
  }
  for (;;) {
    {
      std::unique_lock lock(state_mutex_);
      // Any other state keeps this waiting; take_state's notify_all wakes it at each change so the
      // predicate is checked again.
      state_changed_.wait(lock, [&] {
        return link_.state == LinkState::Connected || link_.state == LinkState::AuthFailed ||
               link_.state == LinkState::Stopped;
      });
      if (link_.state == LinkState::AuthFailed) {
        result.outcome = SignInOutcome::AuthFailed;
        result.reason = link_.reason;
        return result;
      }
      if (link_.state == LinkState::Stopped) {
        result.reason = "the link was closed";
        return result;
      }
    }
    // The state lock is released by now, so the I/O thread can keep recording states while this
    // blocking call waits for its reply.
    ApiReply<LoginInfo> login = client_.get_login_info();
    // An ok reply that names no user_id is not taken as a sign-in.
    if (login.result.ok && !login.value.user_id.empty()) {
      self_id_ = login.value.user_id;
      self_nick_ = login.value.nickname;
      result.outcome = SignInOutcome::SignedIn;
      result.account = self_id_;
      result.nick = self_nick_;
      return result;
    }
    if (client_.connected()) {
      // The implementation is there but will not name the account.
      result.reason = "get_login_info failed: " + login.result.error;
      return result;
    }
    // The link went down during the call: wait for it again.
  }
}

void OneBotNetwork::attach(SettingsHub& settings, CoreObserver* observer) {
  settings_ = &settings;
  // Under the lock, so that the I/O thread's next report comes after this one.
  std::lock_guard lock(state_mutex_);
  relay_.set(observer);
  attached_ = true;
  // Clearing told_ makes the report below go out even when the state equals one told before an
  // earlier attach.
  told_.reset();
  tell_state_locked();
}

void OneBotNetwork::tell_state_locked() {
  const ConnectionStatus status = connection_status(link_);
  // Connecting again after a loss is the same reconnecting the loss began: told once, with
  // the loss's reason.
  if (told_ && told_->state == status.state) return;
  told_ = status;
  // told_ is updated before the call so the next change is compared with this report; callers hold
  // state_mutex_, so reports reach the observer in the order the link produced them.
  relay_.connection_changed(status);
}

NetworkCapabilities OneBotNetwork::capabilities() const {
  NetworkCapabilities offers;
  offers.custom_pictures = true;  // the local pictures folder
  offers.member_list = true;
  return offers;
}

// A uin is the QQ number here, so every form of lookup gives the value back unchanged.
std::string OneBotNetwork::lookup_number(const std::string& value, int /*form*/) {
  return value;
}

std::string OneBotNetwork::lookup_nick(const std::string& uin) {
  {
    std::lock_guard lock(nick_mutex_);
    // The cache lock is dropped before the API call below, so other threads can read and fill
    // nicks_ while this lookup blocks.
    if (auto found = nicks_.find(uin); found != nicks_.end()) return found->second;
  }
  const auto id = id_number(uin);
  // A uin that does not convert to a number yields an empty nick without any API call.
  if (!id) return {};
  const ApiResult answer = client_.call("get_stranger_info", {{"user_id", *id}});
  if (!answer.ok || !answer.data.is_object()) return {};
  std::string nick = read_gbk(answer.data, "nickname");
  // Empty nicks are not cached, so the same uin is asked for again at the next lookup.
  if (!nick.empty()) remember_nick(uin, nick);
  return nick;
}

SendOutcome OneBotNetwork::send_message(const std::string& target, const std::string& text,
                                        int kind, const std::string& session_id,
                                        const std::string& /*group_code*/) {
  std::string robot_name;
  // Before attach() settings_ is null and an empty robot name is used.
  if (settings_) robot_name = settings_->robot.get()->robot_name;
  nlohmann::json segments =
      outgoing_segments(text, robot_name, folder_pictures(options_.pictures_folder));
  // Text that yields no segments fails without any API call.
  if (segments.empty()) return SendOutcome::Failed;
  ApiReply<std::string> reply;
  switch (kind) {
    case kSendFriend:
      reply = client_.send_private_msg(target, std::move(segments));
      break;
    case kSendGroup:
      reply = client_.send_group_msg(target, std::move(segments));
      break;
    case kSendSession:
      // Session messages go out as private messages that carry the session id.
      reply = client_.send_private_msg(target, std::move(segments), session_id);
      break;
    default:
      return SendOutcome::Failed;
  }
  // A non-ok reply that carries a status came back from the implementation and is final: Failed.
  if (reply.result.ok) return SendOutcome::Sent;
  // No answer: the link is down, and the message can go once it is back.
  return reply.result.status.empty() ? SendOutcome::SessionLost : SendOutcome::Failed;
}

void OneBotNetwork::kick_member(const std::string& group_number, const std::string& qq_number) {
  client_.set_group_kick(group_number, qq_number);
}

void OneBotNetwork::answer_join_request(const JoinRequest& request, bool accept,
                                        const std::string& reason) {
  // The reason reaches the implementation only with a refusal; an approval sends an empty one.
  client_.set_group_add_request(request.handle, accept, accept ? std::string() : reason);
}

void OneBotNetwork::start_events(NetworkEvents& events) {
  std::lock_guard lock(queue_mutex_);
  // Only the first start takes effect, and none after stop_events, since stopping_ is never
  // cleared.
  if (events_ || stopping_) return;
  events_ = &events;
  event_thread_ = std::thread([this] { run_events(); });
}

void OneBotNetwork::stop_events() {
  {
    // The link may outlive the robot: from here on it tells the robot's observers nothing,
    // and a report under way has ended once the lock is had (reports run under it).
    std::lock_guard lock(state_mutex_);
    attached_ = false;
    relay_.set(nullptr);
  }
  {
    std::lock_guard lock(queue_mutex_);
    // Set under queue_mutex_ so run_events cannot miss the change between checking its wait
    // condition and sleeping.
    stopping_ = true;
  }
  queue_changed_.notify_all();
  // Frames still queued stay undelivered: run_events returns on stopping_ without draining.
  if (event_thread_.joinable()) event_thread_.join();
}

void OneBotNetwork::sign_out() {
  // Only the link closes; the relay and event thread remain until stop_events.
  client_.stop();
}

AccountPresence OneBotNetwork::read_presence() {
  AccountPresence account;
  // Only the nick learned at sign-in is filled; the rest keeps its defaults.
  account.nick = self_nick_;
  return account;
}

void OneBotNetwork::load_friend_list() {
  ApiReply<std::vector<FriendEntry>> list = client_.get_friend_list();
  // A failed call leaves the table as it was.
  if (!list.result.ok) return;
  std::vector<FriendRow> rows;
  rows.reserve(list.value.size());
  for (FriendEntry& entry : list.value) {
    // The cache keeps the account's nickname while the row shows the remark when one is set:
    // remark "Bob" over nickname "bob99" shows "Bob", yet lookup_nick gives "bob99".
    remember_nick(entry.user_id, entry.nickname);
    FriendRow row;
    row.uin = entry.user_id;
    row.qq = entry.user_id;
    row.nick = entry.remark.empty() ? entry.nickname : entry.remark;
    rows.push_back(std::move(row));
  }
  friends_.reset(std::move(rows));
}

void OneBotNetwork::load_group_list() {
  ApiReply<std::vector<GroupEntry>> list = client_.get_group_list();
  if (!list.result.ok) return;
  std::vector<GroupRow> rows;
  rows.reserve(list.value.size());
  for (GroupEntry& entry : list.value) {
    GroupRow row;
    // A group is known only by its number, so gid, code and number all carry it, as in the group
    // events deliver sends.
    row.gid = entry.group_id;
    row.code = entry.group_id;
    row.number = entry.group_id;
    row.name = std::move(entry.group_name);
    rows.push_back(std::move(row));
  }
  groups_.reset(std::move(rows));
}

std::vector<MemberEntry> OneBotNetwork::group_members(const std::string& group_number) {
  ApiReply<std::vector<MemberEntry>> list = client_.get_group_member_list(group_number);
  if (!list.result.ok) return {};
  // Members' nicks are cached on the way, so lookup_nick needs no API call for them later.
  for (const MemberEntry& member : list.value) remember_nick(member.user_id, member.nickname);
  return std::move(list.value);
}

void OneBotNetwork::take_frame(Frame&& frame) {
  // A heartbeat saying the account is offline while the link lives: signed out elsewhere.
  if (const auto* heartbeat = std::get_if<HeartbeatEvent>(&frame);
      heartbeat && heartbeat->online == false) {
    // Rewritten before the filter below, so this heartbeat passes through as an offline event
    // instead of being dropped.
    frame = BotOfflineEvent{heartbeat->self_id, ""};
  }
  // Link upkeep stays on the link.
  if (std::holds_alternative<HeartbeatEvent>(frame) ||
      std::holds_alternative<LifecycleEvent>(frame) || std::holds_alternative<Skipped>(frame) ||
      std::holds_alternative<ApiResponse>(frame)) {
    return;
  }
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(frame));
  }
  // Notified after the lock is released, so the woken event thread can take the lock at once.
  queue_changed_.notify_one();
}

void OneBotNetwork::take_state(const LinkStatus& status) {
  {
    std::lock_guard lock(state_mutex_);
    link_ = status;
    // Before attach the state is only kept in link_; attach reports it then.
    if (attached_) tell_state_locked();
  }
  state_changed_.notify_all();
  // on_state runs outside the lock, so it holds up neither sign_in nor attach.
  if (options_.on_state) options_.on_state(status);
}

void OneBotNetwork::run_events() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Frame frame = std::move(queue_.front());
    queue_.pop_front();
    // Read under the lock, so it reflects the queue just after this frame was taken.
    const bool more_waiting = !queue_.empty();
    // The lock is released while delivering, so the I/O thread keeps queuing and deliver may make
    // blocking API calls.
    lock.unlock();
    events_->more_events_waiting(more_waiting);
    deliver(frame);
    lock.lock();
  }
}

void OneBotNetwork::deliver(Frame& frame) {
  NetworkEvents& events = *events_;
  std::visit(
      [&](auto& event) {
        using Event = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<Event, MessageEvent>) {
          // Each sender that carries a nickname refreshes the cache.
          if (!event.nickname.empty()) remember_nick(event.user_id, event.nickname);
          switch (event.kind) {
            case MessageKind::Friend:
              events.friend_message(
                  FriendMessage{event.user_id, std::move(event.text.text), event.message_id});
              break;
            case MessageKind::Group:
              events.group_message(GroupMessage{event.group_id, event.group_id, event.group_id,
                                                event.user_id, std::move(event.text.text),
                                                event.message_id});
              break;
            case MessageKind::Session:
              events.session_message(SessionMessage{event.user_id, event.group_id,
                                                    std::move(event.text.text), event.message_id});
              break;
          }
        } else if constexpr (std::is_same_v<Event, ShakeEvent>) {
          // A shake carries only the sender; its second field is left empty.
          events.shake(Shake{event.user_id, {}});
        } else if constexpr (std::is_same_v<Event, MemberJoinedEvent>) {
          if (event.user_id == self_id_) return;
          events.group_changed(GroupChange{
              event.invited ? GroupChange::Kind::MemberInvited : GroupChange::Kind::MemberApproved,
              event.group_id, event.group_id, event.user_id});
        } else if constexpr (std::is_same_v<Event, MemberLeftEvent>) {
          // The robot itself removed from this one group: nobody left there to announce it
          // to; the account stays signed in, only the group list changes.
          if (event.how == LeaveKind::KickMe || event.user_id == self_id_) {
            // The reload blocks the event thread until the group list answers.
            load_group_list();
            return;
          }
          events.group_changed(GroupChange{event.how == LeaveKind::Kick
                                               ? GroupChange::Kind::MemberRemoved
                                               : GroupChange::Kind::MemberLeft,
                                           event.group_id, event.group_id, event.user_id});
        } else if constexpr (std::is_same_v<Event, AdminChangedEvent>) {
          events.group_changed(GroupChange{
              event.made_admin ? GroupChange::Kind::AdminGranted : GroupChange::Kind::AdminRevoked,
              event.group_id, event.group_id, event.user_id});
        } else if constexpr (std::is_same_v<Event, BotOfflineEvent>) {
          // offline_told_ is never cleared, so the kick is reported once for the life of this
          // network and later offline frames are ignored.
          if (!offline_told_.exchange(true)) events.kicked_offline();
        } else if constexpr (std::is_same_v<Event, JoinRequestEvent>) {
          events.join_requested(
              JoinRequest{event.group_id, event.group_id, event.user_id, event.flag});
        }
      },
      frame);
}

void OneBotNetwork::remember_nick(const std::string& number, const std::string& nick) {
  std::lock_guard lock(nick_mutex_);
  // A later nick for the same number replaces the earlier one.
  nicks_[number] = nick;
}

}  // namespace novrel::onebot
