/*
 * Runs the long-poll thread. Each round sends one poll2 request with the session's ids, reads the
 * retcode to decide whether the session needs a new ptwebqq or has been lost, and hands each
 * result element to the decode callback or the kick handler. It then waits for as long as
 * PollBackoff says. While the channel is offline the thread reports Offline and blocks until the
 * channel is online again. A lost session is reported as Reconnecting and, when recover_ is set,
 * renewed before the next poll. The observer hears of a state only when the state or its reason
 * changes, and a session shutdown ends the loop and aborts a held request.
 */
#include "core/channel/poll_loop.h"

#include <algorithm>
#include <array>

#include "core/channel/poll_reply.h"
#include "core/common/observer.h"
#include "core/common/timestamp.h"
#include "core/text/charset.h"
#include "core/text/numbers.h"
#include "core/text/search.h"

namespace novrel {
namespace {

// Pairs a type name, quoted as it appears in the element's text, with what to do with that
// element.
struct PollTypeName {
  std::string_view quoted_name;
  PollElementAction action;
};

// Tried in this order; the first name present decides.
constexpr std::array<PollTypeName, 7> kPollTypes = {{
    {"\"group_web_message\"", {PollElementAction::Type::Decode, PollEventKind::GroupWebMessage}},
    {"\"group_message\"", {PollElementAction::Type::Decode, PollEventKind::GroupMessage}},
    {"\"shake_message\"", {PollElementAction::Type::Decode, PollEventKind::Shake}},
    {"\"sess_message\"", {PollElementAction::Type::Decode, PollEventKind::SessionMessage}},
    {"\"sys_g_msg\"", {PollElementAction::Type::Decode, PollEventKind::GroupSystemMessage}},
    {"\"message\"", {PollElementAction::Type::Decode, PollEventKind::FriendMessage}},
    {"\"kick_message\"", {PollElementAction::Type::Kick, PollEventKind::FriendMessage}},
}};

// What the operator reads while the robot renews the session (GBK).
std::string session_lost_reason(long long retcode) {
  // Built in UTF-8 with the retcode inside, then converted to GBK.
  return utf8_to_gbk("登录已失效（" + std::to_string(retcode) + "），正在重新登录");
}

}  // namespace

PollElementAction classify_poll_element(std::string_view element) {
  // The first name found anywhere in the element decides, so the order of kPollTypes sets the
  // priority when an element holds several.
  for (const PollTypeName& type : kPollTypes) {
    if (find_text(element, type.quoted_name) != std::string_view::npos) return type.action;
  }
  return {};
}

std::vector<std::string> poll_reply_elements(std::string_view reply) {
  std::vector<std::string> elements = poll_result_objects(reply);
  // Elements come out in the reverse of the order poll_result_objects gives them.
  std::reverse(elements.begin(), elements.end());
  return elements;
}

std::chrono::milliseconds PollBackoff::after_poll(bool answered, bool had_events,
                                                  std::chrono::milliseconds elapsed) {
  // On a failure the quick-reply count resets and the wait doubles from kFirst up to kLongest:
  // kFirst, then twice it, then four times, and so on until the cap.
  if (!answered) {
    quick_replies_ = 0;
    next_failure_wait_ =
        next_failure_wait_.count() == 0 ? kFirst : std::min(next_failure_wait_ * 2, kLongest);
    return next_failure_wait_;
  }
  // Any answer resets the failure wait, so the next failure starts again at kFirst.
  next_failure_wait_ = std::chrono::milliseconds{0};
  // A poll that brought events, or that was held for at least kQuickReply, resets the quick count
  // and lets the next poll go at once.
  if (had_events || elapsed >= kQuickReply) {
    quick_replies_ = 0;
    return std::chrono::milliseconds{0};
  }
  // Quick, empty answers are counted up to kQuickRepliesBeforePause and stay there; from then on
  // each one waits kQuickPause until a slow or eventful poll resets the count.
  if (quick_replies_ < kQuickRepliesBeforePause) ++quick_replies_;
  return quick_replies_ >= kQuickRepliesBeforePause ? kQuickPause : std::chrono::milliseconds{0};
}

PollVerdict poll_verdict(std::optional<long long> retcode) {
  // Having no retcode counts as Go: failures are handled by the backoff, not by the verdict.
  if (!retcode) return PollVerdict::Go;
  switch (*retcode) {
    case 116:
      return PollVerdict::NewPtwebqq;
    case 103:
    case 121:
      return PollVerdict::SessionLost;
    default:
      return PollVerdict::Go;
  }
}

PollLoop::PollLoop(Services services, Decode decode, CoreObserver& observer)
    : services_(services), decode_(std::move(decode)), observer_(observer) {}

PollLoop::~PollLoop() {
  stop();
}

void PollLoop::start() {
  // A second start while the thread exists does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void PollLoop::stop() {
  // Shutdown is requested on the shared session before joining; a held poll carries that session's
  // shutdown signal as its abort signal.
  services_.session.request_shutdown();
  join();
}

void PollLoop::join() {
  if (thread_.joinable()) thread_.join();
}

void PollLoop::run() {
  while (!services_.session.shutting_down()) {
    if (services_.session.channel_offline()) {
      report(ConnectionState::Offline, offline_reason_);
      // A false return from wait_until_online ends the thread.
      if (!services_.session.wait_until_online()) return;
      continue;
    }
    // Reaching this point means the channel is online, so the reason kept from a failed recovery
    // is cleared.
    offline_reason_.clear();
    report(ConnectionState::Online, {});
    std::chrono::milliseconds wait = poll_once();
    if (session_lost()) {
      // No more polls on the dead session: the supervisor renews it first.
      report(ConnectionState::Reconnecting, lost_reason_);
      if (recover_) {
        std::string reason;
        // A failed recovery keeps its reason for the next Offline report; the wait is dropped so
        // the loop checks the state again at once.
        if (!recover_(reason)) offline_reason_ = std::move(reason);
        wait = std::chrono::milliseconds{0};
      }
    }
    // A false return from sleep_for ends the thread.
    if (wait.count() > 0 && !services_.session.sleep_for(wait)) return;
  }
}

void PollLoop::report(ConnectionState state, const std::string& reason) {
  // An identical state and reason is not reported again, so the Online report made every round
  // reaches the observer once.
  if (reported_ && reported_->state == state && reported_->reason == reason) return;
  reported_ = ConnectionStatus{state, reason};
  observer_.connection_changed(*reported_);
}

std::string PollLoop::poll_url() const {
  const SessionValues session = services_.session.snapshot();
  return services_.servers.url(ServerKind::Channel,
                               "/channel/poll2?key=0&clientid=" + session.clientid +
                                   "&psessionid=" + session.psessionid + "&t=" + timestamp_ms());
}

std::chrono::milliseconds PollLoop::poll_once() {
  WebRequest request;
  request.url = poll_url();
  request.abort_signal = &services_.session.shutdown_signal();  // a held poll ends with us
  request.max_reply_bytes = reply_limit_;
  // Recorded before sending, so the code can tell later whether a newer session replaced this one
  // while the poll was held.
  const std::uint64_t polled_session = services_.session.session_serial();
  const auto sent_at = std::chrono::steady_clock::now();
  const WebResult result = services_.web.access(request);
  const std::string reply = poll_reply_as_gbk(result.body);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - sent_at);
  const std::optional<long long> retcode =
      result.status < 400 ? answer_retcode(reply) : std::nullopt;
  const bool answered = retcode.has_value();
  // Cleared every round, so only this reply can set it.
  lost_reason_.clear();
  switch (poll_verdict(retcode)) {
    case PollVerdict::NewPtwebqq:
      // An empty "p" leaves ptwebqq as it was.
      if (std::string p = top_level_string(reply, "p"); !p.empty()) {
        services_.session.update([&](SessionValues& session) { session.ptwebqq = std::move(p); });
      }
      break;
    case PollVerdict::SessionLost:
      // A poll held across the operator's going offline, or across a newer channel login,
      // speaks of a session that is already given up or replaced.
      if (!services_.session.channel_offline() &&
          services_.session.session_serial() == polled_session) {
        lost_reason_ = session_lost_reason(*retcode);
      }
      break;
    case PollVerdict::Go:
      break;
  }

  const std::vector<std::string> elements = poll_reply_elements(reply);
  for (const std::string& element : elements) {
    // Once shutdown starts, the rest of this reply is not decoded.
    if (services_.session.shutting_down()) break;
    const PollElementAction action = classify_poll_element(element);
    switch (action.type) {
      case PollElementAction::Type::Decode:
        decode_(element, action.kind);
        break;
      case PollElementAction::Type::Kick:
        handle_kick();
        break;
      case PollElementAction::Type::Skip:
        break;
    }
  }
  // The backoff counts any element as an event, including skipped ones and kicks.
  return backoff_.after_poll(answered, !elements.empty(), elapsed);
}

void PollLoop::handle_kick() {
  // A kick that arrives while the channel is already offline is ignored, so the observer hears of
  // it once for each offline spell.
  if (services_.session.channel_offline()) return;
  // Marked offline before the observer is told, so the next round of run reports Offline with this
  // reason and waits.
  services_.session.set_channel_offline(true);
  offline_reason_ = utf8_to_gbk("Err0001：您的账号在另一地点登录，您已被迫下线。");
  observer_.kicked_offline();
}

}  // namespace novrel
