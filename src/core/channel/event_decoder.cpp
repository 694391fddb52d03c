/*
 * Sends one poll element, by its kind, to a decoder that cuts fields out of the raw text and
 * reports a typed event to NetworkEvents. The friend, group and session decoders share
 * read_message_text for the body and pass their fields on unchecked. Group system elements go
 * through a table of msg_type and op_type pairs and then a few separate cases; the last of these
 * hands msg_type 35 to decode_join_request. A group web message is recognised but produces no
 * event.
 */
#include "core/channel/event_decoder.h"

#include "core/channel/poll_reply.h"
#include "core/text/search.h"
#include "core/text/json_fields.h"
#include "core/text/unescape.h"

namespace novrel {

std::string read_message_text(std::string_view element, PollEventKind kind) {
  const std::string content = content_array_text(element);
  // The marker that ends the font element differs by kind: friend elements carry a quote after
  // "}],", the others do not, and the message text is what follows that marker.
  const std::string_view font_end =
      kind == PollEventKind::FriendMessage ? std::string_view("}],\"") : std::string_view("}],");
  return unescape_unicode(text_after(content, font_end));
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
  events_.friend_message(FriendMessage{from_uin, text, json_raw_field(element, "msg_id")});
}

void EventDecoder::decode_group_message(const std::string& element) {
  const std::string text = read_message_text(element, PollEventKind::GroupMessage);
  const std::string group_code = json_raw_field(element, "group_code");
  const std::string from_uin = json_raw_field(element, "from_uin");
  const std::string info_seq = json_raw_field(element, "info_seq");
  const std::string send_uin = json_raw_field(element, "send_uin");
  events_.group_message(GroupMessage{info_seq, group_code, from_uin, send_uin, text,
                                     json_raw_field(element, "msg_id")});
}

void EventDecoder::decode_session_message(const std::string& element) {
  const std::string text = read_message_text(element, PollEventKind::SessionMessage);
  const std::string from_uin = json_raw_field(element, "from_uin");
  const std::string id = json_raw_field(element, "id");
  events_.session_message(SessionMessage{from_uin, id, text, json_raw_field(element, "msg_id")});
}

void EventDecoder::decode_shake(const std::string& element) {
  events_.shake(Shake{json_raw_field(element, "from_uin"), json_raw_field(element, "msg_id")});
}

void EventDecoder::decode_group_system_message(const std::string& element) {
  PollEvent event;
  event.from_uin = json_raw_field(element, "from_uin");
  event.t_gcode = json_raw_field(element, "t_gcode");
  // Without both the sender and the group code no group event is reported, so the element is
  // dropped.
  if (event.from_uin.empty() || event.t_gcode.empty()) return;
  event.msg_type = json_raw_field(element, "msg_type");
  event.op_type = json_raw_field(element, "op_type");
  // The lambda reads event.member_uin when it is called, so it must run only after the matching
  // case has filled that field.
  auto changed = [&](GroupChange::Kind kind) {
    events_.group_changed(GroupChange{kind, event.from_uin, event.t_gcode, event.member_uin});
  };

  // The rows that name a member whose membership or rank changed.
  struct NoticeRow {
    std::string_view msg_type, op_type, marker_field, member_field;
    GroupChange::Kind kind;
  };
  // Each row pairs a msg_type and op_type with a field that must be present and the field holding
  // the member's uin; e.g. msg_type "44" with op_type "1" reads t_uin and uin and reports
  // AdminGranted.
  const NoticeRow notice_rows[] = {
      {"33", "3", "t_new_member", "new_member", GroupChange::Kind::MemberInvited},
      {"34", "3", "t_old_member", "old_member", GroupChange::Kind::MemberRemoved},
      {"44", "1", "t_uin", "uin", GroupChange::Kind::AdminGranted},
      {"44", "0", "t_uin", "uin", GroupChange::Kind::AdminRevoked},
  };
  for (const NoticeRow& row : notice_rows) {
    // The first row whose pair matches decides; if that row finds an empty field, decoding ends
    // with no event and the cases below are not tried.
    if (event.msg_type != row.msg_type || event.op_type != row.op_type) continue;
    event.member_marker = json_raw_field(element, row.marker_field);
    event.member_uin = json_raw_field(element, row.member_field);
    if (event.member_marker.empty() || event.member_uin.empty()) return;
    changed(row.kind);
    return;
  }

  if (event.msg_type == "34" && event.op_type == "2") {
    // Here the marker is the raw text between "\"t_old_member\":" and the next "}", not a field
    // read with json_raw_field; only whether it is empty matters.
    event.member_marker = text_between(element, "\"t_old_member\":", "}");
    event.member_uin = json_raw_field(element, "old_member");
    if (event.member_marker.empty() || event.member_uin.empty()) return;
    changed(GroupChange::Kind::MemberLeft);
    return;
  }

  // Unlike the table rows, this case needs no marker field, only new_member.
  if (event.msg_type == "33" && event.op_type == "2") {
    event.member_uin = json_raw_field(element, "new_member");
    if (event.member_uin.empty()) return;
    changed(GroupChange::Kind::MemberApproved);
    return;
  }

  // Any other pair ends with no event.
  if (event.msg_type == "35") decode_join_request(element, event);
}

void EventDecoder::decode_join_request(const std::string& element, const PollEvent& event) {
  const std::string requester_uin = json_raw_field(element, "request_uin");
  if (requester_uin.empty()) return;
  // The system element's sender and group code fill the first two fields; the fourth is left
  // value-initialized.
  events_.join_requested(JoinRequest{event.from_uin, event.t_gcode, requester_uin, {}});
}

}  // namespace novrel
