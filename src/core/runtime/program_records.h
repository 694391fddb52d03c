// The program-wide records of one run: created in main before anything else, owned there,
// and handed to whatever needs them. Nothing of it is global.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/app_options.h"
#include "core/session/account_files.h"
#include "core/session/server_settings.h"
#include "core/session/services.h"
#include "core/session/session_state.h"
#include "core/session/shutdown_bound_web.h"
#include "core/web/web_client.h"

namespace novrel {

class ProgramRecords {
 public:
  // Creates the config folder, removes temporary files that writes cut short left behind,
  // reads the saved account and the notes, and takes the server hosts from
  // config/servers.ini (written with the defaults when missing) or --server. What the
  // operator must hear of goes into start_notices.
  ProgramRecords(AppOptions run_options, std::unique_ptr<WebClient> web_client);
  ProgramRecords(const ProgramRecords&) = delete;
  ProgramRecords& operator=(const ProgramRecords&) = delete;

  const AppOptions options;
  const WorkingFolder folder;
  std::string saved_account_text;  // GBK, as read at start
  std::string notes_text;          // GBK, as read at start
  ServerSettings servers;
  SessionState session;
  std::unique_ptr<WebClient> web;
  // `web` as everything after the start sees it: bound to the program's shutdown.
  ShutdownBoundWeb bound_web;
  Services services;
  // GBK texts to show once at start: a stored file's place taken by something that is not a
  // file (read as missing), a working folder where nothing can be stored.
  std::vector<std::string> start_notices;
};

}  // namespace novrel
