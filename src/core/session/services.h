// What every server-facing component needs: the web client, the server hosts and the session.
#pragma once

#include "core/session/server_settings.h"
#include "core/session/session_state.h"
#include "core/web/web_client.h"

namespace novrel {

struct Services {
  WebClient& web;
  const ServerSettings& servers;
  SessionState& session;
};

}  // namespace novrel
