/*
 * Builds the program-wide records of one run: it chooses the working root, makes the config folder
 * and clears temporary files that interrupted writes left in the root, config and plugin folders.
 * It then collects the start notices, reads the saved account and the notes, and settles the
 * server hosts. The services object is given `servers` at construction, but `servers` only gets
 * its value near the end of the constructor body.
 */
#include "core/runtime/program_records.h"

#include <system_error>

#include "core/common/stored_file.h"
#include "core/text/charset.h"

namespace novrel {
namespace {

// An empty --workdir means the current folder. If even that cannot be read, the relative path "."
// is used instead of failing.
std::filesystem::path working_root(const AppOptions& options) {
  if (!options.workdir.empty()) return options.workdir;
  std::error_code error;
  auto current = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : current;
}

ServerSettings start_servers(const AppOptions& options, const WorkingFolder& folder) {
  ServerSettings servers;
  std::error_code error;
  // Any error while asking about servers.ini counts as missing, so the defaults are used and a
  // save is attempted. --server is applied after that save, so it never reaches the file.
  if (std::filesystem::is_regular_file(folder.config_dir() / "servers.ini", error)) {
    servers = load_server_settings(folder.config_dir());
  } else {
    servers = ServerSettings::defaults();
    save_server_settings(folder.config_dir(), servers);
  }
  if (!options.server.empty()) servers.point_all_at(options.server);
  return servers;
}

// Each stored file whose place is taken by a folder, a pipe or the like: the readers take it
// as missing, and it cannot be written. (The reply database tells of its own file when the
// robot starts: it is never saved over.)
std::vector<std::string> misplaced_files(const WorkingFolder& folder) {
  const std::filesystem::path config = folder.config_dir();
  const std::filesystem::path files[] = {config / "servers.ini", config / "vxset.ini",
                                         config / "group.ini", folder.saved_account_file(),
                                         folder.notes_file()};
  std::vector<std::string> notices;
  for (const std::filesystem::path& file : files) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    // status() follows links, so a link to a regular file passes. A path that cannot be examined
    // or does not exist gives no notice.
    if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) {
      continue;
    }
    // The name is relative to the working root, with forward slashes, e.g. config/servers.ini.
    const std::string name = file.lexically_relative(folder.root()).generic_string();
    notices.push_back(utf8_to_gbk(name + " 不是普通文件，按不存在处理，也无法保存到这里。"));
  }
  return notices;
}

}  // namespace

ProgramRecords::ProgramRecords(AppOptions run_options, std::unique_ptr<WebClient> web_client)
    : options(std::move(run_options)),
      folder(working_root(options)),
      web(std::move(web_client)),
      bound_web(*web, session),
      services{bound_web, servers, session} {
  // The config folder must exist before it is tested for writability and before servers.ini may be
  // written.
  folder.create_config_folder();
  for (const std::filesystem::path& dir : {folder.root(), folder.config_dir(), folder.plugin_dir()})
    remove_stale_temporary_files(dir);
  start_notices = misplaced_files(folder);
  if (!folder_accepts_files(folder.config_dir())) {
    start_notices.push_back(utf8_to_gbk(
        "工作文件夹无法写入（只读或磁盘已满）：词库、设置和账号都无法保存。机器人照常回复。"));
  }
  saved_account_text = folder.read_saved_account();
  notes_text = folder.read_notes();
  servers = start_servers(options, folder);
  session.set_signed_in(false);
}

}  // namespace novrel
