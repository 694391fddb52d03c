// The channel login: POST "/channel/login2" with the chosen status, ptwebqq and clientid.
#pragma once

#include <string>

#include "core/session/services.h"

namespace novrel {

// The form body of the channel login (r=... with clientid and psessionid=null).
std::string channel_login_body(const std::string& status, const std::string& ptwebqq,
                               const std::string& clientid);

// Logs in to the channel with the status of `status_index`, reusing ptwebqq and clientid.
// It counts only when the reply holds both vfwebqq and psessionid: then both are stored,
// signed_in is set and channel_offline cleared, and the result is true. Otherwise the
// session is left exactly as it was and the result is false.
bool channel_login(Services& services, int status_index);

// The same with what came of it: logged in; refused (the server answered without a session,
// e.g. because the ptwebqq is no longer good); or no answer (transport failure, time-out, an
// error status, a reply that is no answer). `abort` ends the request at once when raised.
enum class ChannelLoginOutcome { LoggedIn, Refused, NoAnswer };
ChannelLoginOutcome log_in_to_channel(Services& services, int status_index,
                                      AbortSignal* abort = nullptr);

}  // namespace novrel
