#include "core/channel/event_decoder.h"

#include "core/channel/poll_reply.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/web/codec.h"

namespace novrel {
namespace {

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
};

const Phrases& phrases() {
  static const Phrases instance;
  return instance;
}

constexpr std::string_view kKickAllMarker = "[t*]";
constexpr std::string_view kAnswerAllMarker = "[a*]";

}  // namespace

std::string read_message_text(std::string_view element, PollEventKind kind) {
  const std::string content = content_array_text(element);
  const std::string_view font_end =
      kind == PollEventKind::FriendMessage ? std::string_view("}],\"") : std::string_view("}],");
  return unescape_unicode(text_after(content, font_end));
}

bool should_kick_joiner(const RobotSettings& settings, const GroupAdminTable& rows,
                        std::string_view group_number, std::string_view qq_number) {
  if (!settings.group_admin) return false;
  for (const GroupAdminRow& row : rows) {
    if (!contains(row.group, group_number)) continue;
    if (contains(row.members, qq_number) || contains(row.members, kKickAllMarker)) return true;
  }
  return false;
}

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

void EventDecoder::decode_event(const std::string& element, PollEventKind kind) {
  switch (kind) {
    case PollEventKind::FriendMessage:
      decode_friend_message(element);
      break;
    case PollEventKind::GroupMessage:
      decode_group_message(element);
      break;
    case PollEventKind::SessionMessage:
      decode_session_message(element);
      break;
    case PollEventKind::Shake:
      decode_shake(element);
      break;
    case PollEventKind::GroupSystemMessage:
      decode_group_system_message(element);
      break;
    case PollEventKind::GroupWebMessage:
      break;
  }
}

void EventDecoder::decode_friend_message(const std::string& element) {
  const std::string text = read_message_text(element, PollEventKind::FriendMessage);
  const std::string from_uin = json_raw_field(element, "from_uin");
  const std::string number = links_.lookups.lookup_number(from_uin, 1);
  if (number.empty() || text.empty()) return;
  const Phrases& p = phrases();
  links_.log.add_message_box_entry(p.friend_category, p.from_friend + number + p.message_of + text);
  if (links_.settings.robot.get()->auto_reply) {
    links_.replies.reply_to_friend(number, from_uin, text);
  }
}

void EventDecoder::decode_group_message(const std::string& element) {
  const std::string text = read_message_text(element, PollEventKind::GroupMessage);
  const std::string group_code = json_raw_field(element, "group_code");
  const std::string from_uin = json_raw_field(element, "from_uin");
  const std::string info_seq = json_raw_field(element, "info_seq");
  const std::string send_uin = json_raw_field(element, "send_uin");
  const std::string number = links_.lookups.lookup_number(send_uin, 1);
  if (info_seq.empty() || text.empty()) return;
  const Phrases& p = phrases();
  links_.log.add_message_box_entry(
      p.group_category, p.from_group + info_seq + p.group_member + number + p.message_of + text);
  if (links_.settings.robot.get()->auto_reply) {
    links_.replies.reply_to_group(info_seq, group_code, text, from_uin, number);
  }
}

void EventDecoder::decode_session_message(const std::string& element) {
  const std::string text = read_message_text(element, PollEventKind::SessionMessage);
  const std::string from_uin = json_raw_field(element, "from_uin");
  const std::string id = json_raw_field(element, "id");
  const std::string number = links_.lookups.lookup_number(from_uin, 2);
  if (number.empty() || text.empty()) return;
  const Phrases& p = phrases();
  links_.log.add_message_box_entry(p.session_category,
                                   p.from_session + number + p.message_of + text);
  if (links_.settings.robot.get()->auto_reply) {
    links_.replies.reply_to_session(number, from_uin, id, text);
  }
}

void EventDecoder::decode_shake(const std::string& element) {
  const std::string from_uin = json_raw_field(element, "from_uin");
  const std::string number = links_.lookups.lookup_number(from_uin, 1);
  if (from_uin.empty()) return;
  const Phrases& p = phrases();
  links_.log.add_message_box_entry(p.friend_category, p.from_friend + number + p.shake_of);
  const std::string shake_reply = links_.settings.robot.get()->shake_reply;
  if (!shake_reply.empty()) links_.queue.enqueue_send(kSendFriend, from_uin, shake_reply);
}

void EventDecoder::decode_group_system_message(const std::string& element) {
  const auto settings = links_.settings.robot.get();
  if (!settings->auto_reply) return;
  PollEvent event;
  event.kind = PollEventKind::GroupSystemMessage;
  event.from_uin = json_raw_field(element, "from_uin");
  event.t_gcode = json_raw_field(element, "t_gcode");
  if (event.from_uin.empty() || event.t_gcode.empty()) return;
  if (contains(settings->blacklist, event.t_gcode)) return;
  event.msg_type = json_raw_field(element, "msg_type");
  event.op_type = json_raw_field(element, "op_type");
  const auto rows = links_.settings.group_admin.get();
  const Phrases& p = phrases();

  auto announce = [&](const std::string& phrase) {
    links_.queue.enqueue_send(kSendGroup, event.from_uin, event.nick + phrase);
  };
  // The rows that announce a change of membership or rank when `member_notice` is on.
  struct NoticeRow {
    std::string_view msg_type, op_type, marker_field, member_field;
    const std::string* phrase;
  };
  const NoticeRow notice_rows[] = {
      {"33", "3", "t_new_member", "new_member", &p.invited_join},
      {"34", "3", "t_old_member", "old_member", &p.removed},
      {"44", "1", "t_uin", "uin", &p.made_admin},
      {"44", "0", "t_uin", "uin", &p.admin_taken},
  };
  for (const NoticeRow& row : notice_rows) {
    if (event.msg_type != row.msg_type || event.op_type != row.op_type) continue;
    event.member_marker = json_raw_field(element, row.marker_field);
    event.member_uin = json_raw_field(element, row.member_field);
    if (event.member_marker.empty() || event.member_uin.empty()) return;
    event.nick = links_.lookups.lookup_nick(event.member_uin);
    if (settings->member_notice) announce(*row.phrase);
    return;
  }

  if (event.msg_type == "34" && event.op_type == "2") {
    event.member_marker = text_between(element, "\"t_old_member\":", "}");
    event.member_uin = json_raw_field(element, "old_member");
    if (event.member_marker.empty() || event.member_uin.empty()) return;
    event.nick = links_.lookups.lookup_nick(event.member_uin);
    if (settings->member_notice) announce(p.left_group);
    return;
  }

  if (event.msg_type == "33" && event.op_type == "2") {
    event.member_uin = json_raw_field(element, "new_member");
    if (event.member_uin.empty()) return;
    event.number = links_.lookups.lookup_number(event.member_uin, 1);
    if (event.number.empty()) return;
    event.nick = links_.lookups.lookup_nick(event.member_uin);
    if (should_kick_joiner(*settings, *rows, event.t_gcode, event.number)) {
      kick_member(event.t_gcode, event.number);
    } else {
      announce(p.approved_join);
    }
    return;
  }

  if (event.msg_type == "35") handle_join_request(element, event, *settings, *rows);
}

void EventDecoder::handle_join_request(const std::string& element, const PollEvent& base,
                                       const RobotSettings& settings, const GroupAdminTable& rows) {
  PollEvent event = base;
  event.member_uin = json_raw_field(element, "request_uin");
  if (event.member_uin.empty()) return;
  event.number = links_.lookups.lookup_number(event.member_uin, 1);
  if (event.number.empty()) return;
  event.nick = links_.lookups.lookup_nick(event.member_uin);
  const std::string answer = join_request_answer(settings, rows, event.t_gcode, event.number);
  if (answer == "1") {
    links_.queue.enqueue_send(kSendGroup, event.from_uin, event.nick + phrases().accepted_join);
    answer_join_request(event.from_uin, event.member_uin, true, {});
  } else if (answer != "2") {
    answer_join_request(event.from_uin, event.member_uin, false, answer);
  }
}

void EventDecoder::kick_member(const std::string& group_number, const std::string& qq_number) {
  WebRequest request;
  request.url = links_.services.servers.url(ServerKind::GroupAdmin,
                                            "/air/?w=a&c=admin&a=member&g=" + group_number);
  request.method = "POST";
  request.body = "ul=" + qq_number + "%2C&m=bdu";
  links_.services.web.access(request);
}

void EventDecoder::answer_join_request(const std::string& group_uin,
                                       const std::string& requester_uin, bool accept,
                                       const std::string& reason) {
  const SessionValues session = links_.services.session.snapshot();
  std::string query =
      "/channel/op_group_join_req?group_uin=" + group_uin + "&req_uin=" + requester_uin + "&msg=";
  if (accept) {
    query += "&op_type=2";
  } else {
    query += url_encode(reason) + "&op_type=3";
  }
  query += "&clientid=" + session.clientid + "&psessionid=" + session.psessionid +
           "&t=" + timestamp_ms();
  WebRequest request;
  request.url = links_.services.servers.url(ServerKind::Channel, query);
  links_.services.web.access(request);
}

}  // namespace novrel
