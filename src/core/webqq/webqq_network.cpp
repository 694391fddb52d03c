/*
 * Assembles the WebQQ network from its parts and routes each QqNetwork call to the part that
 * handles it. The constructor hands every part the shared services. It also gives the poll loop a
 * callback into the decoder plus itself as observer, and installs the supervisor as the loop's
 * recovery. start_events creates the decoder and only then starts the loop, so polled events find
 * a decoder. The destructor stops the loop before the parts go away.
 */
#include "core/webqq/webqq_network.h"

namespace novrel {

// Members are built in declaration order, so services_ and lookups_ exist before the parts that
// take them; poll_loop_ comes last and is handed *this as its CoreObserver.
WebQqNetwork::WebQqNetwork(WebQqLinks links)
    : services_(links.services),
      lookups_(services_),
      sender_(services_, links.settings, links.pictures, links.message_ids),
      admin_(services_),
      contacts_(services_, links.queue, lookups_, links.observer, &lookups_.numbers()),
      presence_(services_),
      supervisor_(services_),
      observer_(links.observer),
      poll_loop_(
          services_,
          [this](const std::string& element, PollEventKind kind) {
            // decoder_ is engaged only by start_events, which does so before the loop starts.
            decoder_->decode_event(element, kind);
          },
          *this) {
  poll_loop_.set_recovery([this](std::string& reason) {
    const bool back = supervisor_.recover(reason);
    // The network event fires only when recovery gave up with a reason, not when the program is
    // ending or the operator went offline.
    if (!back && !reason.empty() && events_) events_->session_lost();
    return back;
  });
}

WebQqNetwork::~WebQqNetwork() {
  // This runs before any member is destroyed, so the loop stops while the decoder and supervisor
  // it calls are still alive.
  stop_events();
}

// The same fixed set of flags is returned on every call.
NetworkCapabilities WebQqNetwork::capabilities() const {
  NetworkCapabilities offers;
  offers.status = true;
  offers.signature = true;
  offers.face = true;
  offers.nick = true;
  offers.custom_pictures = true;
  offers.delete_friend = true;
  offers.leave_group = true;
  offers.member_list = true;
  return offers;
}

std::string WebQqNetwork::lookup_number(const std::string& value, int form) {
  return lookups_.lookup_number(value, form);
}

std::string WebQqNetwork::lookup_nick(const std::string& uin) {
  return lookups_.lookup_nick(uin);
}

SendOutcome WebQqNetwork::send_message(const std::string& target, const std::string& text,
                                       int kind, const std::string& session_id,
                                       const std::string& group_code) {
  return sender_.send_message(target, text, kind, session_id, group_code);
}

void WebQqNetwork::kick_member(const std::string& group_number, const std::string& qq_number) {
  admin_.kick_member(group_number, qq_number);
}

void WebQqNetwork::answer_join_request(const JoinRequest& request, bool accept,
                                       const std::string& reason) {
  admin_.answer_join_request(request, accept, reason);
}

void WebQqNetwork::start_events(NetworkEvents& events) {
  // A second call is ignored, keeping the first events target and decoder.
  if (events_) return;
  events_ = &events;
  decoder_.emplace(events);
  poll_loop_.start();
}

void WebQqNetwork::stop_events() {
  poll_loop_.stop();
}

void WebQqNetwork::sign_out() {
  presence_.sign_out();
}

AccountPresence WebQqNetwork::read_presence() {
  // The three fields come from three separate presence calls.
  AccountPresence account;
  account.signature = presence_.get_signature();
  account.face = presence_.get_face();
  account.nick = presence_.get_own_nick();
  return account;
}

void WebQqNetwork::load_friend_list() {
  contacts_.load_friend_list();
}

void WebQqNetwork::load_group_list() {
  contacts_.load_group_list();
}

// Both notices are dropped when their target is not set.
void WebQqNetwork::kicked_offline() {
  if (events_) events_->kicked_offline();
}

void WebQqNetwork::connection_changed(const ConnectionStatus& status) {
  if (observer_) observer_->connection_changed(status);
}

}  // namespace novrel
