/*
 * Turns network events into message-box entries, history rows, replies and group administration.
 * Each message handler drops a repeated id, looks up the sender's number, drops what lacks a
 * sender or text, logs it, records it in the history and only then, while auto-reply is on, hands
 * the text to the reply rules. Group changes and join requests are handled only while auto-reply
 * is on and their group is not blacklisted, and consult the group-admin rows to kick, welcome,
 * accept or refuse. The Answering handle from the history stays in scope until each handler
 * returns, across the reply it makes.
 */
#include "core/robot/robot_events.h"

#include "core/common/message_log_sink.h"
#include "core/common/observer.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/robot/reply_rules.h"
#include "core/text/charset.h"
#include "core/text/search.h"

namespace novrel {
namespace {

// Every GBK text the events need, built together on the first call of phrases(). The announcements
// are appended to a member's nick; the other texts name categories and decisions in the log and
// the history.
struct Phrases {
  std::string friend_category = utf8_to_gbk("好友");
  std::string group_category = utf8_to_gbk("Q群");
  std::string session_category = utf8_to_gbk("临时");
  std::string from_friend = utf8_to_gbk("来自好友：");
  std::string from_group = utf8_to_gbk("来自群：");
  std::string group_member = utf8_to_gbk("群员");
  std::string from_session = utf8_to_gbk("来自：");
  std::string message_of = utf8_to_gbk("的消息：");
  std::string shake_of = utf8_to_gbk("的震动");
  std::string invited_join = utf8_to_gbk("应邀加入本群，大家来点掌声吧！~~~~~");
  std::string approved_join = utf8_to_gbk(",欢迎你加入群，快来和大家沟通沟通吧！~~");
  std::string accepted_join = utf8_to_gbk(",欢迎你加入群，快来和大家沟通沟通吧！~~~");
  std::string left_group = utf8_to_gbk("离开了本群！大家速度来鄙视吧！~");
  std::string removed = utf8_to_gbk("因违规了本群操作被移出了本群群，大家速来鄙视吧！");
  std::string made_admin = utf8_to_gbk("成为了管理，大家快来恭喜他/她~");
  std::string admin_taken = utf8_to_gbk("被取消了管理员身份，活该，谁让你做的不好呢，哈哈！！！");
  // The history's words for what is not a message.
  std::string shake_category = utf8_to_gbk("震动");
  std::string member_category = utf8_to_gbk("群成员");
  std::string join_category = utf8_to_gbk("加群请求");
  std::string offline_category = utf8_to_gbk("掉线");
  std::string kicked_text = utf8_to_gbk("账号在另一地点登录，被迫下线");
  std::string lost_text = utf8_to_gbk("会话失效");
  std::string join_accepted = utf8_to_gbk("同意");
  std::string join_refused = utf8_to_gbk("拒绝：");
  std::string join_left_open = utf8_to_gbk("未处理");
};

// Function-local static: built on the first call, then shared by every caller.
const Phrases& phrases() {
  static const Phrases instance;
  return instance;
}

// The announcement of a change that only names the member (every kind but an approved join).
const std::string& notice_phrase(GroupChange::Kind kind) {
  const Phrases& p = phrases();
  switch (kind) {
    case GroupChange::Kind::MemberInvited:
      return p.invited_join;
    case GroupChange::Kind::MemberRemoved:
      return p.removed;
    case GroupChange::Kind::AdminGranted:
      return p.made_admin;
    case GroupChange::Kind::AdminRevoked:
      return p.admin_taken;
    case GroupChange::Kind::MemberLeft:
    case GroupChange::Kind::MemberApproved:
      break;
  }
  // MemberLeft, MemberApproved and any value outside the listed kinds fall out of the switch to
  // the leaving announcement.
  return p.left_group;
}

// How the history names a group change.
std::string change_text(GroupChange::Kind kind) {
  switch (kind) {
    case GroupChange::Kind::MemberInvited:
      return utf8_to_gbk("应邀加入");
    case GroupChange::Kind::MemberApproved:
      return utf8_to_gbk("获准加入");
    case GroupChange::Kind::MemberRemoved:
      return utf8_to_gbk("被移出");
    case GroupChange::Kind::AdminGranted:
      return utf8_to_gbk("成为管理员");
    case GroupChange::Kind::AdminRevoked:
      return utf8_to_gbk("被取消管理员");
    case GroupChange::Kind::MemberLeft:
      break;
  }
  // MemberLeft and any value outside the listed kinds end here.
  return utf8_to_gbk("离开");
}

// A members cell containing this marker applies the row to every joiner of its group.
constexpr std::string_view kKickAllMarker = "[t*]";
// A members cell containing this marker gives the row's reason to every requester of its group.
constexpr std::string_view kAnswerAllMarker = "[a*]";

}  // namespace

// Matching is by containment, not equality: a row whose group cell is "123456" also matches group
// "2345". Every matching row is checked, and any one listing the member or the kick-all marker
// decides a kick.
bool should_kick_joiner(const RobotSettings& settings, const GroupAdminTable& rows,
                        std::string_view group_number, std::string_view qq_number) {
  if (!settings.group_admin) return false;
  for (const GroupAdminRow& row : rows) {
    if (!contains(row.group, group_number)) continue;
    if (contains(row.members, qq_number) || contains(row.members, kKickAllMarker)) return true;
  }
  return false;
}

// Only the first row whose group cell contains the group decides. A listed requester, or any
// requester when the answer-all marker is present, gets that row's reason, so a reason of "1" or
// "2" reads as accept or leave open; anyone else gets "1". No matching row leaves the request
// open.
std::string join_request_answer(const RobotSettings& settings, const GroupAdminTable& rows,
                                std::string_view group_number, std::string_view qq_number) {
  if (!settings.group_admin || !settings.auto_agree) return "2";
  for (const GroupAdminRow& row : rows) {
    if (!contains(row.group, group_number)) continue;
    if (contains(row.members, qq_number) || contains(row.members, kAnswerAllMarker)) {
      return row.reason;
    }
    return "1";
  }
  return "2";
}

// The kind letter keeps ids of different event kinds apart: friend id 7 is stored as "f:7" and
// group id 7 as "g:7", so neither hides the other.
bool RobotEvents::first_time(char kind, const std::string& message_id) {
  if (message_id.empty()) return true;
  return recent_.first_time(std::string(1, kind) + ':' + message_id);
}

void RobotEvents::friend_message(const FriendMessage& message) {
  if (!first_time('f', message.message_id)) return;
  const std::string& text = message.text;
  const std::string& from_uin = message.uin;
  const std::string number = links_.lookups.lookup_number(from_uin, kLookupUser);
  // A sender whose number cannot be found, or an empty text, is neither logged nor answered.
  if (number.empty() || text.empty()) return;
  const Phrases& p = phrases();
  links_.log.add_message_box_entry(p.friend_category, p.from_friend + number + p.message_of + text);
  const auto answering = remember(HistoryDirection::kIncoming, p.friend_category, number, {}, text,
                                  {}, HistoryText::kFriendMessagePieces);
  // auto_reply is read at the moment of the event; the reply rules then read their own snapshot.
  if (links_.settings.robot.get()->auto_reply) {
    links_.replies.reply_to_friend(number, from_uin, text);
  }
}

void RobotEvents::group_message(const GroupMessage& message) {
  if (!first_time('g', message.message_id)) return;
  const std::string& text = message.text;
  const std::string& info_seq = message.group_number;
  const std::string number = links_.lookups.lookup_number(message.sender_uin, kLookupUser);
  // Unlike a friend message, an unknown sender number does not drop a group message; an empty
  // number is never blacklisted.
  if (info_seq.empty() || text.empty()) return;
  const Phrases& p = phrases();
  links_.log.add_message_box_entry(
      p.group_category, p.from_group + info_seq + p.group_member + number + p.message_of + text);
  const auto answering = remember(HistoryDirection::kIncoming, p.group_category, number, info_seq,
                                  text, {}, HistoryText::kMessagePieces);
  if (links_.settings.robot.get()->auto_reply) {
    // The answer is addressed to the group's uin, while info_seq, the group number, is what the
    // blacklist is checked against.
    links_.replies.reply_to_group(info_seq, message.group_code, text, message.group_uin, number);
  }
}

void RobotEvents::session_message(const SessionMessage& message) {
  if (!first_time('s', message.message_id)) return;
  const std::string& text = message.text;
  const std::string& from_uin = message.uin;
  // Session senders are looked up with kLookupGroup, where friends and group members use
  // kLookupUser.
  const std::string number = links_.lookups.lookup_number(from_uin, kLookupGroup);
  if (number.empty() || text.empty()) return;
  const Phrases& p = phrases();
  links_.log.add_message_box_entry(p.session_category,
                                   p.from_session + number + p.message_of + text);
  const auto answering = remember(HistoryDirection::kIncoming, p.session_category, number, {}, text,
                                  {}, HistoryText::kMessagePieces);
  if (links_.settings.robot.get()->auto_reply) {
    links_.replies.reply_to_session(number, from_uin, message.session_id, text);
  }
}

void RobotEvents::shake(const Shake& shake) {
  if (!first_time('k', shake.message_id)) return;
  const std::string& from_uin = shake.uin;
  const std::string number = links_.lookups.lookup_number(from_uin, kLookupUser);
  // A shake is logged even when the number lookup fails; only a missing uin drops it.
  if (from_uin.empty()) return;
  const Phrases& p = phrases();
  links_.log.add_message_box_entry(p.friend_category, p.from_friend + number + p.shake_of);
  const auto answering = remember(HistoryDirection::kIncoming, p.shake_category, number, {}, {});
  // The shake reply goes out whenever one is set, whatever auto_reply or the blacklist say.
  const std::string shake_reply = links_.settings.robot.get()->shake_reply;
  if (!shake_reply.empty()) links_.queue.enqueue_send(kSendFriend, from_uin, shake_reply);
}

// Group changes carry no message id, so no repeat check is made.
void RobotEvents::group_changed(const GroupChange& change) {
  const auto settings = links_.settings.robot.get();
  if (!settings->auto_reply) return;
  if (contains(settings->blacklist, change.group_number)) return;
  auto announce = [&](const std::string& nick, const std::string& phrase) {
    links_.queue.enqueue_send(kSendGroup, change.group_uin, nick + phrase);
  };

  const Phrases& p = phrases();
  // An approved joiner must have a known number to be matched against the admin rows; without one
  // nothing is recorded, announced or kicked.
  if (change.kind == GroupChange::Kind::MemberApproved) {
    const std::string number = links_.lookups.lookup_number(change.member_uin, kLookupUser);
    if (number.empty()) return;
    const std::string nick = links_.lookups.lookup_nick(change.member_uin);
    const auto answering = remember(HistoryDirection::kGroupEvent, p.member_category, number,
                                    change.group_number, change_text(change.kind), nick);
    // The admin rows come from their own snapshot, read only when a joiner was approved.
    const auto rows = links_.settings.group_admin.get();
    if (should_kick_joiner(*settings, *rows, change.group_number, number)) {
      // A kicked joiner gets no welcome.
      links_.admin.kick_member(change.group_number, number);
    } else {
      announce(nick, phrases().approved_join);
    }
    return;
  }

  // Other changes are recorded without a member number and announced only while member notices are
  // on.
  const std::string nick = links_.lookups.lookup_nick(change.member_uin);
  const auto answering = remember(HistoryDirection::kGroupEvent, p.member_category, {},
                                  change.group_number, change_text(change.kind), nick);
  if (settings->member_notice) announce(nick, notice_phrase(change.kind));
}

void RobotEvents::join_requested(const JoinRequest& request) {
  const auto settings = links_.settings.robot.get();
  if (!settings->auto_reply) return;
  if (contains(settings->blacklist, request.group_number)) return;
  const std::string number = links_.lookups.lookup_number(request.requester_uin, kLookupUser);
  // A request whose requester has no known number is dropped before any admin row is read.
  if (number.empty()) return;
  const std::string nick = links_.lookups.lookup_nick(request.requester_uin);
  const auto rows = links_.settings.group_admin.get();
  const std::string answer = join_request_answer(*settings, *rows, request.group_number, number);
  const Phrases& p = phrases();
  // The history shows the decision: accepted, left open, or the refusal text followed by the
  // reason.
  const std::string decision = answer == "1"   ? p.join_accepted
                               : answer == "2" ? p.join_left_open
                                               : p.join_refused + answer;
  const auto answering = remember(HistoryDirection::kGroupEvent, p.join_category, number,
                                  request.group_number, decision, nick);
  // An accepted requester is welcomed in the group before the request is answered; a request left
  // open gets no answer at all.
  if (answer == "1") {
    links_.queue.enqueue_send(kSendGroup, request.group_uin, nick + phrases().accepted_join);
    links_.admin.answer_join_request(request, true, {});
  } else if (answer != "2") {
    links_.admin.answer_join_request(request, false, answer);
  }
}

void RobotEvents::kicked_offline() {
  const Phrases& p = phrases();
  // Recorded as an error row before the observer, if any, is told.
  remember(HistoryDirection::kError, p.offline_category, {}, {}, p.kicked_text);
  if (links_.observer) links_.observer->kicked_offline();
}

void RobotEvents::session_lost() {
  const Phrases& p = phrases();
  remember(HistoryDirection::kError, p.offline_category, {}, {}, p.lost_text);
  if (links_.observer) links_.observer->session_lost();
}

// An answer to the last event waiting may go out from this thread, without a worker's wake-up;
// while more wait, answers go to the workers so that the next event is not held up.
void RobotEvents::more_events_waiting(bool waiting) {
  // Without a history tap there is nothing to switch.
  if (links_.history) links_.history->set_sending_here(!waiting);
}

HistoryTap::Answering RobotEvents::remember(HistoryDirection direction, const std::string& category,
                                            const std::string& contact,
                                            const std::string& group_number,
                                            const std::string& text, const std::string& nick,
                                            HistoryText text_form) {
  // With no history tap nothing is recorded, and an Answering over null is handed back.
  if (!links_.history) return HistoryTap::Answering(nullptr);
  HistoryRow row;
  row.direction = direction;
  row.category = category;
  row.contact = contact;
  row.nick = nick;
  row.group_number = group_number;
  row.text = text;
  row.text_form = text_form;
  return links_.history->incoming(std::move(row));
}

}  // namespace novrel
