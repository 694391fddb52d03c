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

}  // namespace novrel
