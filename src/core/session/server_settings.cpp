/*
 * Builds the table of server hosts per ServerKind and the update addresses, starting from built-in
 * defaults and overlaying config/servers.ini when it can be read. defaults() feeds
 * load_server_settings, which replaces only the values the file supplies. save_server_settings
 * writes every value back, so a first start leaves a complete file. url() and host_name() are the
 * read side used when requests are built: url() joins scheme, host and path, and host_name() drops
 * any port.
 */
#include "core/session/server_settings.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <system_error>

#include "core/common/stored_file.h"

namespace novrel {
namespace {

// Section names shared by load and save, so renaming a section here changes both reading and
// writing.
constexpr const char* kServersSection = "servers";
constexpr const char* kUpdateSection = "update";

// Key names in config/servers.ini, indexed by ServerKind.
constexpr std::array<const char*, kServerKindCount> kKindKeys = {
    "login", "verify_image", "channel", "api", "group_face", "group_admin", "web_client", "upload",
};

}  // namespace

ServerSettings ServerSettings::defaults() {
  ServerSettings settings;
  // The entries follow ServerKind's order, because host() indexes this array by the enum's value.
  settings.hosts = {
      "ptlogin2.qq.com",   // Login
      "captcha.qq.com",    // VerifyImage
      "d.web2.qq.com",     // Channel
      "s.web2.qq.com",     // Api
      "face1.qun.qq.com",  // GroupFace
      "qun.qq.com",        // GroupAdmin
      "web2.qq.com",       // WebClient
      "up.web2.qq.com",    // Upload
  };
  settings.version_url = "";
  settings.download_url = "";
  settings.download_file = "novrel-qq.download";
  settings.maker_url = "";
  return settings;
}

std::string ServerSettings::url(ServerKind kind, std::string_view path_and_query) const {
  std::string result = "http://";
  result += host(kind);
  result += path_and_query;
  return result;
}

std::string ServerSettings::host_name(ServerKind kind) const {
  const std::string& full = host(kind);
  // A bracketed IPv6 host such as "[::1]:8080" gives "[::1]". Without a closing bracket the whole
  // text is returned.
  if (!full.empty() && full.front() == '[') {  // "[::1]:8080"
    const auto close = full.find(']');
    return close == std::string::npos ? full : full.substr(0, close + 1);
  }
  const auto colon = full.find(':');
  // Exactly one colon means host:port, so "localhost:8080" gives "localhost". A bare IPv6 address
  // such as "::1" has several colons and is returned whole.
  if (colon != std::string::npos && full.find(':', colon + 1) == std::string::npos) {
    return full.substr(0, colon);
  }
  return full;
}

void ServerSettings::point_all_at(const std::string& host_port) {
  hosts.fill(host_port);
}

ServerSettings load_server_settings(const std::filesystem::path& config_dir) {
  ServerSettings settings = ServerSettings::defaults();
  CSimpleIniA ini;
  ini.SetUnicode(false);
  // Read through read_whole_file: a folder or a pipe at the path counts as a missing file
  // (the INI library's own file reading would take a folder's size as its length).
  const std::optional<std::string> text = read_whole_file(config_dir / "servers.ini");
  // If the file is missing, unreadable or unparsable, every default stays in place.
  if (!text || ini.LoadData(text->data(), text->size()) < 0) return settings;

  for (std::size_t i = 0; i < kServerKindCount; ++i) {
    const char* value = ini.GetValue(kServersSection, kKindKeys[i], nullptr);
    // An empty value here keeps the default host, unlike the update keys below.
    if (value != nullptr && *value != '\0') settings.hosts[i] = value;
  }
  const auto read_update = [&](const char* key, std::string& target) {
    const char* value = ini.GetValue(kUpdateSection, key, nullptr);
    // Any value that is present replaces the default, even an empty one, so an empty version_url
    // in the file turns the update check off.
    if (value != nullptr) target = value;
  };
  read_update("version_url", settings.version_url);
  read_update("download_url", settings.download_url);
  read_update("download_file", settings.download_file);
  read_update("maker_url", settings.maker_url);
  return settings;
}

bool save_server_settings(const std::filesystem::path& config_dir, const ServerSettings& settings) {
  std::error_code ignored;
  // A failure to create the folder is ignored here; the result returned comes from the file write
  // alone.
  std::filesystem::create_directories(config_dir, ignored);
  CSimpleIniA ini;
  ini.SetUnicode(false);
  for (std::size_t i = 0; i < kServerKindCount; ++i) {
    ini.SetValue(kServersSection, kKindKeys[i], settings.hosts[i].c_str());
  }
  ini.SetValue(kUpdateSection, "version_url", settings.version_url.c_str());
  ini.SetValue(kUpdateSection, "download_url", settings.download_url.c_str());
  ini.SetValue(kUpdateSection, "download_file", settings.download_file.c_str());
  ini.SetValue(kUpdateSection, "maker_url", settings.maker_url.c_str());
  std::string text;
  if (ini.Save(text) < 0) return false;
  return replace_file_atomically(config_dir / "servers.ini", text);
}

}  // namespace novrel
