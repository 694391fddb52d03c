// Where the eight kinds of QQ web server live, and the self-update addresses.
// Stored in config/servers.ini; `--server HOST:PORT` points every kind at one host.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace novrel {

enum class ServerKind {
  Login,        // "/check", "/login"
  VerifyImage,  // "/getimage"
  Channel,      // "/channel/..."
  Api,          // "/api/..."
  GroupFace,    // "/cgi/svr/face/getface"
  GroupAdmin,   // "/air/"
  WebClient,    // "/cgi-bin/webqq_app/", "loginproxy.html"
  Upload,       // "/cgi-bin/cface_upload"
};
inline constexpr std::size_t kServerKindCount = 8;

struct ServerSettings {
  // "host" or "host:port" per kind, indexed by ServerKind.
  std::array<std::string, kServerKindCount> hosts;
  std::string version_url;    // empty: no update check
  std::string download_url;   // default text of the downloader's address box
  std::string download_file;  // default local file name
  std::string maker_url;      // empty: no browser is opened

  static ServerSettings defaults();
  const std::string& host(ServerKind kind) const { return hosts[static_cast<std::size_t>(kind)]; }
  // "http://" + host + path_and_query (path_and_query starts with "/").
  std::string url(ServerKind kind, std::string_view path_and_query) const;
  // The host name alone (no port), as used inside the login request's u1 value.
  std::string host_name(ServerKind kind) const;
  void point_all_at(const std::string& host_port);
};

// Reads config/servers.ini under `config_dir`; missing keys keep their defaults.
ServerSettings load_server_settings(const std::filesystem::path& config_dir);
// Writes the file whole (used to create it with the defaults on first start).
bool save_server_settings(const std::filesystem::path& config_dir, const ServerSettings& settings);

}  // namespace novrel
