/*
 * Builds each send as a URL-encoded form body: a head chosen by kind and by whether the text is a
 * picture send code, then a shared tail of font values, a fresh message id and the session's
 * clientid and psessionid. Group pictures and session messages first fetch a signature with a
 * separate GET; post() then sorts the channel server's reply into Sent, Failed or SessionLost.
 */
#include "core/outgoing/sender.h"

#include <string_view>
#include <utility>

#include "core/outgoing/content_encoder.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/web/url_codec.h"
#include "core/text/json_fields.h"
#include "core/text/search.h"
#include "core/common/timestamp.h"

namespace novrel {
namespace {

// Every body below is a form field r holding a URL-encoded JSON object, then the form fields
// clientid and psessionid. The content member is itself a JSON string holding a JSON list,
// hence the escaped quotes (%5C%22) inside it.
constexpr std::string_view kFriendHead = "r=%7B%22to%22%3A";
constexpr std::string_view kFriendTextContent = "%2C%22face%22%3A561%2C%22content%22%3A%22%5B";
constexpr std::string_view kFriendPictureContent =
    "%2C%22face%22%3A561%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22";

constexpr std::string_view kGroupHead = "r=%7B%22group_uin%22%3A";
constexpr std::string_view kGroupTextContent = "%2C%22content%22%3A%22%5B";
constexpr std::string_view kGroupCode = "%2C%22group_code%22%3A";
constexpr std::string_view kGroupKey = "%2C%22key%22%3A%22";
constexpr std::string_view kGroupSig = "%22%2C%22sig%22%3A%22";
constexpr std::string_view kGroupPictureContent =
    "%22%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22group%5C%22%2C%5C%22";

constexpr std::string_view kSessionHead = "r=%7B%22to%22%3A";
constexpr std::string_view kSessionSig = "%2C%22group_sig%22%3A%22";
constexpr std::string_view kSessionTextContent = "%22%2C%22face%22%3A561%2C%22content%22%3A%22%5B";

// The font element up to its size value: 宋体, 微软雅黑 (sessions), and 宋体 after a picture
// element (closing the picture and adding a line-break text piece first).
constexpr std::string_view kFontSongTi =
    "%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE%8B%E4%BD%93%5C%22%2C%5C%22"
    "size%5C%22%3A%5C%22";
constexpr std::string_view kFontYaHei =
    "%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%BE%AE%E8%BD%AF%E9%9B%85%E9%BB%91"
    "%5C%22%2C%5C%22size%5C%22%3A%5C%22";
constexpr std::string_view kFontAfterPicture =
    "%5C%22%5D%2C%5C%22%5C%5Cn%5C%22%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE"
    "%8B%E4%BD%93%5C%22%2C%5C%22size%5C%22%3A%5C%22";

constexpr std::string_view kTailStyle = "%5C%22%2C%5C%22style%5C%22%3A%5B";
constexpr std::string_view kTailComma = "%2C";
constexpr std::string_view kTailColour = "%5D%2C%5C%22color%5C%22%3A%5C%22";
constexpr std::string_view kTailMessageId = "%5C%22%7D%5D%5D%22%2C%22msg_id%22%3A";
constexpr std::string_view kTailClientId = "%2C%22clientid%22%3A%22";
constexpr std::string_view kTailSessionClientId =
    "%2C%22service_type%22%3A0%2C%22clientid%22%3A%22";
constexpr std::string_view kTailPsessionId = "%22%2C%22psessionid%22%3A%22";
constexpr std::string_view kTailFormClientId = "%22%7D&clientid=";
constexpr std::string_view kTailFormPsessionId = "&psessionid=";

// Sums the piece sizes to reserve once, then appends; e.g. {"ab","c"} reserves 3 and gives "abc".
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

// Everything after the font piece: the font values, the message id and the session fields.
std::string tail(const FontStyle& font, const std::string& message_id, const SessionValues& session,
                 bool is_session_message) {
  // Starts with the size value because every head ends with a font piece open at its size; only
  // session messages use the session variant of the clientid piece.
  return concat({font.size, kTailStyle, font.bold, kTailComma, font.italic, kTailComma,
                 font.underline, kTailColour, font.colour, kTailMessageId, message_id,
                 is_session_message ? kTailSessionClientId : kTailClientId, session.clientid,
                 kTailPsessionId, session.psessionid, kTailFormClientId, session.clientid,
                 kTailFormPsessionId, session.psessionid});
}

// The digits of the reply's "retcode" member, the last member or not; empty without one.
std::string reply_retcode(std::string_view reply) {
  // The first occurrence of the key anywhere in the reply is used.
  constexpr std::string_view kKey = "\"retcode\":";
  std::size_t at = find_text(reply, kKey);
  if (at == std::string_view::npos) return {};
  at += kKey.size();
  while (at < reply.size() && reply[at] == ' ') ++at;
  std::size_t end = at;
  while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9') ++end;
  return std::string(reply.substr(at, end - at));
}

}  // namespace

Sender::Sender(const Services& services, const SettingsHub& settings, const PictureTable& pictures,
               MessageIdSequence& message_ids)
    : services_(services), settings_(settings), pictures_(pictures), message_ids_(message_ids) {}

SendOutcome Sender::send_message(const std::string& target, const std::string& text, int kind,
                                 const std::string& session_id, const std::string& group_code) {
  // Settings, font and session are read once here, so one send uses one set of values even if they
  // change meanwhile.
  const auto settings = settings_.robot.get();
  const FontStyle font = font_style_for(*settings, kind);
  const SessionValues session = services_.session.snapshot();

  switch (kind) {
    case kSendFriend: {
      std::string head;
      // An exact match, e.g. text "[pic2]" with [pic2]→b in the table, sends picture b with no
      // text; "[pic2] hi" goes as text.
      if (auto picture = pictures_.picture_for(text)) {
        head = concat({kFriendHead, target, kFriendPictureContent, *picture, kFontAfterPicture});
      } else {
        // encode_content gets the robot name along with the text, and its result is URL-encoded to
        // sit inside the r field.
        head = concat({kFriendHead, target, kFriendTextContent,
                       url_encode(encode_content(text, settings->robot_name)), kFontSongTi});
      }
      return post("/channel/send_buddy_msg2",
                  head + tail(font, message_ids_.next(), session, false));
    }
    case kSendGroup: {
      std::string head;
      if (auto picture = pictures_.picture_for(text)) {
        // A group picture needs a key and sig fetched just before the send; their values go in as
        // returned.
        const GroupFaceSig face_sig = get_group_face_sig();
        head = concat({kGroupHead, target, kGroupCode, group_code, kGroupKey, face_sig.key,
                       kGroupSig, face_sig.sig, kGroupPictureContent, *picture, kFontAfterPicture});
      } else {
        head = concat({kGroupHead, target, kGroupTextContent,
                       url_encode(encode_content(text, settings->robot_name)), kFontSongTi});
      }
      return post("/channel/send_qun_msg2", head + tail(font, message_ids_.next(), session, false));
    }
    case kSendSession: {
      // Session messages always go as text and fetch their signature on every send, from the
      // session id and the target uin.
      const std::string signature = get_session_sig(session_id, target);
      std::string head =
          concat({kSessionHead, target, kSessionSig, signature, kSessionTextContent,
                  url_encode(encode_content(text, settings->robot_name)), kFontYaHei});
      return post("/channel/send_sess_msg2", head + tail(font, message_ids_.next(), session, true));
    }
    default:
      // Any other kind sends nothing.
      return SendOutcome::Failed;
  }
}

GroupFaceSig Sender::get_group_face_sig() {
  // Takes its own session snapshot, which may differ from the one the calling send read.
  const SessionValues session = services_.session.snapshot();
  WebRequest request;
  request.url = services_.servers.url(
      ServerKind::Channel, "/channel/get_gface_sig2?clientid=" + session.clientid +
                               "&psessionid=" + session.psessionid + "&t=" + timestamp_ms());
  const std::string reply = services_.web.access(request).body;
  // Key and sig are read from the reply's gface_key and gface_sig string fields.
  return GroupFaceSig{json_string_field(reply, "gface_key"), json_string_field(reply, "gface_sig")};
}

std::string Sender::get_session_sig(const std::string& session_id,
                                    const std::string& recipient_uin) {
  const SessionValues session = services_.session.snapshot();
  WebRequest request;
  request.url = services_.servers.url(
      ServerKind::Channel, "/channel/get_c2cmsg_sig2?id=" + session_id + "&to_uin=" +
                               recipient_uin + "&service_type=0&clientid=" + session.clientid +
                               "&psessionid=" + session.psessionid + "&t=" + timestamp_ms());
  // The signature is the reply's value string field.
  return json_string_field(services_.web.access(request).body, "value");
}

SendOutcome Sender::post(std::string_view path, std::string body) {
  WebRequest request;
  request.url = services_.servers.url(ServerKind::Channel, path);
  request.method = "POST";
  request.body = std::move(body);
  const WebResult result = services_.web.access(request);
  // No reply or a status of 500 or more counts as a lost session, so the queue keeps the item and
  // retries it.
  if (!result.ok || result.status >= 500) return SendOutcome::SessionLost;
  const std::string retcode = reply_retcode(result.body);
  // E.g. {"retcode":121} is SessionLost, {"retcode":100} Failed, and a reply with retcode 0 or
  // none is Sent.
  if (retcode == "103" || retcode == "121") return SendOutcome::SessionLost;
  // Another refusal will not change by sending again.
  if (!retcode.empty() && retcode != "0") return SendOutcome::Failed;
  return SendOutcome::Sent;
}

}  // namespace novrel
