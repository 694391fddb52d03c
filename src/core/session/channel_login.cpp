/*
 * Sends the channel login and turns its reply into the session's vfwebqq and psessionid. The
 * outcome separates a server that refused from one that gave no usable answer.
 */
#include "core/session/channel_login.h"

#include "core/session/status_names.h"
#include "core/text/json_fields.h"

namespace novrel {

std::string channel_login_body(const std::string& status, const std::string& ptwebqq,
                               const std::string& clientid) {
  // status, ptwebqq and clientid are inserted as given, with no escaping of their own. clientid
  // appears twice: inside r and as its own field.
  std::string body = "r=%7B%22status%22%3A%22";
  body += status;
  body += "%22%2C%22ptwebqq%22%3A%22";
  body += ptwebqq;
  body += "%22%2C%22passwd_sig%22%3A%22%22%2C%22clientid%22%3A%22";
  body += clientid;
  body += "%22%2C%22psessionid%22%3Anull%7D&clientid=";
  body += clientid;
  body += "&psessionid=null";
  return body;
}

bool channel_login(Services& services, int status_index) {
  return log_in_to_channel(services, status_index) == ChannelLoginOutcome::LoggedIn;
}

ChannelLoginOutcome log_in_to_channel(Services& services, int status_index, AbortSignal* abort) {
  // One snapshot supplies a ptwebqq and a clientid that belong together.
  const SessionValues values = services.session.snapshot();
  WebRequest request;
  request.url = services.servers.url(ServerKind::Channel, "/channel/login2");
  request.method = "POST";
  request.body = channel_login_body(status_name(status_index), values.ptwebqq, values.clientid);
  request.abort_signal = abort;
  const WebResult result = services.web.access(request);
  const std::string& reply = result.body;

  std::string vfwebqq = json_string_field(reply, "vfwebqq");
  std::string psessionid = json_string_field(reply, "psessionid");
  if (vfwebqq.empty() || psessionid.empty()) {
    // A reply counts as an answer only with a usable transport result, a status below 400 and a
    // retcode field. For example, a 200 reply with a retcode but no psessionid is Refused, while a
    // 502, a time-out, or a 200 page without a retcode is NoAnswer.
    const bool answered =
        result.ok && result.status < 400 && !json_raw_field(reply, "retcode").empty();
    return answered ? ChannelLoginOutcome::Refused : ChannelLoginOutcome::NoAnswer;
  }

  // The new keys are stored before signed_in is set and channel_offline is cleared.
  services.session.update([&](SessionValues& session) {
    session.vfwebqq = std::move(vfwebqq);
    session.psessionid = std::move(psessionid);
  });
  services.session.count_new_session();
  services.session.set_status_index(status_index);
  services.session.set_signed_in(true);
  services.session.set_channel_offline(false);
  return ChannelLoginOutcome::LoggedIn;
}

}  // namespace novrel
