/*
 * Carries out the main window's account actions over WebQQ: status changes, reading and setting
 * the signature, reading the face and nick, closing and signing out. Each request takes a fresh
 * snapshot of the session values and builds its URL from the shared server hosts. Text replies
 * arrive as UTF-8 and are turned into GBK. close_robot ties the operator's answers to the
 * shutdown, the sign-out and the hooks the window supplies.
 */
#include "core/session/presence.h"

#include <cstdio>

#include "core/common/timestamp.h"
#include "core/session/channel_login.h"
#include "core/session/status_names.h"
#include "core/text/charset.h"
#include "core/text/gbk.h"
#include "core/text/json_fields.h"
#include "core/web/url_codec.h"

namespace novrel {
namespace {

// Backslash, quote and control characters escaped for a JSON string; GBK characters are
// walked whole, so a trail byte 0x5C is never taken for a backslash.
std::string json_escape(const std::string& gbk) {
  std::string escaped;
  for (std::size_t i = 0; i < gbk.size(); ++i) {
    const auto byte = static_cast<unsigned char>(gbk[i]);
    if (gbk_char_length(gbk, i) == 2) {
      escaped += gbk.substr(i, 2);
      ++i;
    } else if (byte == '"' || byte == '\\') {
      escaped += '\\';
      escaped += static_cast<char>(byte);
    } else if (byte < 0x20) {
      char unit[8];
      // The six characters and the terminator fit in `unit`.
      std::snprintf(unit, sizeof unit, "\\u%04x", byte);
      escaped += unit;
    } else {
      escaped += static_cast<char>(byte);
    }
  }
  return escaped;
}

}  // namespace

// Only the body is returned. The status and any transport failure are not looked at, so a failed
// request yields whatever body came back.
std::string Presence::get(ServerKind kind, const std::string& path_and_query) {
  WebRequest request;
  request.url = services_.servers.url(kind, path_and_query);
  return services_.web.access(request).body;
}

bool Presence::status_selected(int index) {
  // While the channel is offline, choosing any status means a fresh channel login with that status
  // instead of a status change.
  if (services_.session.channel_offline()) return channel_login(services_, index);
  // Going offline sets only the flag and keeps the stored status index.
  if (index == kOfflineStatusIndex) {
    services_.session.set_channel_offline(true);
  } else {
    services_.session.set_status_index(index);
  }
  // The reply is not checked, and true is returned.
  const SessionValues values = services_.session.snapshot();
  get(ServerKind::Channel, "/channel/change_status2?newstatus=" + status_name(index) +
                               "&clientid=" + values.clientid + "&psessionid=" + values.psessionid +
                               "&t=" + timestamp_ms());
  return true;
}

int Presence::shown_status_index() const {
  return services_.session.channel_offline() ? kOfflineStatusIndex
                                             : services_.session.status_index();
}

std::string Presence::get_signature() {
  const SessionValues values = services_.session.snapshot();
  const std::string reply =
      get(ServerKind::Api, "/api/get_single_long_nick2?tuin=" + values.uin +
                               "&vfwebqq=" + values.vfwebqq + "&t=" + timestamp_ms());
  // The lnick field is decoded after the conversion, so the signature comes back as GBK.
  return json_string_decoded(convert_charset(reply, "UTF-8", "GBK"), "lnick");
}

std::string Presence::signature_body(const std::string& text, const std::string& vfwebqq) {
  // The text is JSON-escaped in GBK and then URL-encoded; vfwebqq is inserted as it is.
  return "r=%7B%22nlk%22%3A%22" + url_encode(json_escape(text)) + "%22%2C%22vfwebqq%22%3A%22" +
         vfwebqq + "%22%7D";
}

void Presence::set_signature(const std::string& text) {
  const SessionValues values = services_.session.snapshot();
  WebRequest request;
  request.url = services_.servers.url(ServerKind::Api, "/api/set_long_nick2");
  request.method = "POST";
  request.body = signature_body(text, values.vfwebqq);
  services_.web.access(request);
}

std::optional<std::string> Presence::signature_lost_focus(const std::string& current_text,
                                                          const std::string& text_at_focus) {
  // Unchanged text sends nothing. Otherwise the new signature is sent and read back, so the caller
  // shows what the server now holds.
  if (current_text == text_at_focus) return std::nullopt;
  set_signature(current_text);
  return get_signature();
}

std::string Presence::get_face() {
  const SessionValues values = services_.session.snapshot();
  // The body is returned as raw picture bytes, with no charset conversion.
  return get(ServerKind::GroupFace, "/cgi/svr/face/getface?cache=0&type=1&fid=0&uin=" + values.uin +
                                        "&vfwebqq=" + values.vfwebqq);
}

std::string Presence::get_own_nick() {
  const SessionValues values = services_.session.snapshot();
  const std::string reply =
      get(ServerKind::Api, "/api/get_friend_info2?tuin=" + values.uin +
                               "&verifysession=&code=&vfwebqq=" + values.vfwebqq +
                               "&t=" + timestamp_ms());
  return json_string_decoded(convert_charset(reply, "UTF-8", "GBK"), "nick");
}

bool close_robot(OperatorPrompt& prompt, Services& services, const std::function<void()>& sign_out,
                 bool unsaved_learning, const CloseHooks& hooks) {
  static const std::string kCloseQuestion = utf8_to_gbk("您确定要关闭NovrelQQ机器人吗？");
  static const std::string kSaveQuestion = utf8_to_gbk("您还有未储存的的词库，是否保存？");
  // Declining the first question changes nothing and returns false.
  if (!prompt.confirm(kCloseQuestion)) return false;
  // The shutdown is requested before the sign-out. Presence::sign_out carries its own abort
  // signal, so the shutdown does not cut it short.
  services.session.request_shutdown();
  if (sign_out) sign_out();
  // With unsaved learning, the second question only decides whether the word database is saved,
  // and the slide-out and the maker page are skipped.
  if (unsaved_learning) {
    if (prompt.confirm(kSaveQuestion) && hooks.save_word_database) hooks.save_word_database();
    return true;
  }
  if (hooks.slide_out) hooks.slide_out();
  // The browser opens only when a maker URL is configured and a hook was given.
  if (!services.servers.maker_url.empty() && hooks.open_browser) {
    hooks.open_browser(services.servers.maker_url);
  }
  return true;
}

bool Presence::close_main_window(OperatorPrompt& prompt, bool unsaved_learning,
                                 const CloseHooks& hooks) {
  return close_robot(
      prompt, services_, [this] { sign_out(); }, unsaved_learning, hooks);
}

void Presence::sign_out() {
  const SessionValues values = services_.session.snapshot();
  WebRequest request;
  request.url = services_.servers.url(
      ServerKind::Channel, "/channel/logout2?clientid=" + values.clientid +
                               "&psessionid=" + values.psessionid + "&t=" + timestamp_ms());
  // The sign-out follows the shutdown it must outlast: its own signal, never raised, keeps
  // the shutdown from ending it, and a short time-out keeps a silent server from holding the
  // program's end.
  AbortSignal outlasts_shutdown;
  request.abort_signal = &outlasts_shutdown;
  request.timeout_seconds = kSignOutTimeoutSeconds;
  services_.web.access(request);
}

}  // namespace novrel
