#include "core/runtime/program_records.h"

#include <system_error>

namespace novrel {
namespace {

std::filesystem::path working_root(const AppOptions& options) {
  if (!options.workdir.empty()) return options.workdir;
  std::error_code error;
  auto current = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : current;
}

ServerSettings start_servers(const AppOptions& options, const WorkingFolder& folder) {
  ServerSettings servers;
  if (std::filesystem::exists(folder.config_dir() / "servers.ini")) {
    servers = load_server_settings(folder.config_dir());
  } else {
    servers = ServerSettings::defaults();
    save_server_settings(folder.config_dir(), servers);
  }
  if (!options.server.empty()) servers.point_all_at(options.server);
  return servers;
}

}  // namespace

ProgramRecords::ProgramRecords(AppOptions run_options, std::unique_ptr<WebClient> web_client)
    : options(std::move(run_options)),
      folder(working_root(options)),
      web(std::move(web_client)),
      services{*web, servers, session} {
  folder.create_config_folder();
  saved_account_text = folder.read_saved_account();
  notes_text = folder.read_notes();
  servers = start_servers(options, folder);
  session.set_signed_in(false);
}

}  // namespace novrel
