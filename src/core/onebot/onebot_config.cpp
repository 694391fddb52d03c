/*
 * Loads and saves the stored OneBot link as an INI section, and reports a link as read only after
 * its mode and address have been turned into connection options. load_stored_link first strips
 * group and other permissions from the file, then parses it with SimpleIni; on the mode and
 * address failures it still carries the tightened flag, so the caller learns of the permission
 * change. save_stored_link calls load_stored_link to decide whether an existing file must be moved
 * aside before the new text replaces it.
 */
#include "core/onebot/onebot_config.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <sys/stat.h>

#include <charconv>
#include <system_error>

#include "core/common/stored_file.h"

namespace novrel::onebot {
namespace {

constexpr const char* kSection = "onebot";

// Splits at the last colon, so "[::1]:6700" gives host "::1" and port 6700. An unbracketed host
// holding ':', '/', '?', '#', '@' or a space is refused. The port must be all digits in 1..65535,
// so "host:" and "host:0" yield nothing.
std::optional<ConnectionOptions> reverse_options(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  // colon == 0 rules out an empty host, which is what keeps host.front() below valid.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  if (host.front() == '[') {
    // "[]" has size 2 and is refused here, so a bracketed host never becomes empty.
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":/?#@ ") != std::string_view::npos) {
    return std::nullopt;
  }
  ConnectionOptions options;
  options.mode = LinkMode::Reverse;
  options.host = std::string(host);
  options.port = static_cast<std::uint16_t>(value);
  return options;
}

StoredLinkFile bad(std::string error) {
  StoredLinkFile file;
  file.status = StoredLinkStatus::Bad;
  file.error = std::move(error);
  return file;
}

// Takes group and other permissions away; true when there were any.
bool tighten(const std::filesystem::path& path) {
  struct stat info {};
  // A missing path or a non-regular file is left alone and reported as not tightened.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if ((info.st_mode & 077) == 0) return false;
  // Keeps only the owner bits, so 0644 becomes 0600 and 0755 becomes 0700; true only when chmod
  // succeeds.
  return ::chmod(path.c_str(), info.st_mode & 0700) == 0;
}

}  // namespace

const char* mode_name(LinkMode mode) {
  return mode == LinkMode::Reverse ? "reverse" : "forward";
}

std::optional<ConnectionOptions> connection_options(const StoredLink& link) {
  // forward_options gets an empty token and reverse_options sets none, so the stored token is
  // copied in afterwards for both modes.
  std::optional<ConnectionOptions> options = link.mode == LinkMode::Forward
                                                 ? forward_options(link.address, std::string())
                                                 : reverse_options(link.address);
  if (options) options->token = link.token;
  return options;
}

StoredLinkFile load_stored_link(const std::filesystem::path& config_dir) {
  const std::filesystem::path path = config_dir / kConfigFileName;
  // Runs before the read, so even a file later judged bad loses its group and other permissions.
  const bool tightened = tighten(path);
  StoredFile stored = read_stored_file(path);
  if (stored.status == ReadStatus::Missing) return {};
  const std::string name = "config/" + std::string(kConfigFileName);
  if (stored.status != ReadStatus::Read) return bad(name + " cannot be read as a file.");

  CSimpleIniA ini;
  // With Unicode off the bytes are kept as they are and are not checked as UTF-8.
  ini.SetUnicode(false);
  if (ini.LoadData(stored.bytes.data(), stored.bytes.size()) < 0) {
    return bad(name + " is not an INI file.");
  }
  const std::string mode = ini.GetValue(kSection, "mode", "");
  const std::string address = ini.GetValue(kSection, "address", "");
  StoredLinkFile file;
  file.tightened = tightened;
  // A file that names neither a mode nor an address counts as Missing, though its tightened flag
  // is kept.
  if (mode.empty() && address.empty()) return file;

  if (mode == "forward") {
    file.link.mode = LinkMode::Forward;
  } else if (mode == "reverse") {
    file.link.mode = LinkMode::Reverse;
  } else {
    // The match is case-sensitive, so "Forward" or an empty mode with an address lands here.
    StoredLinkFile failed = bad(name + ": mode must be forward or reverse.");
    failed.tightened = tightened;
    return failed;
  }
  file.link.address = address;
  file.link.token = ini.GetValue(kSection, "token", "");
  // Builds the real connection options to check the address, so load and connect apply the same
  // rules.
  if (!connection_options(file.link)) {
    StoredLinkFile failed =
        bad(name + ": address must be " +
            (file.link.mode == LinkMode::Forward ? "ws://HOST:PORT[/PATH]" : "HOST:PORT") +
            " for mode " + mode + ".");
    failed.tightened = tightened;
    return failed;
  }
  file.status = StoredLinkStatus::Read;
  return file;
}

bool save_stored_link(const std::filesystem::path& config_dir, const StoredLink& link) {
  std::error_code error;
  // The error is not checked here; an unusable directory only shows up as a failed write.
  std::filesystem::create_directories(config_dir, error);
  const std::filesystem::path path = config_dir / kConfigFileName;
  // A CR or LF would end the INI line early and let the value inject further keys, so such a link
  // is not saved.
  for (const std::string* value : {&link.address, &link.token}) {
    if (value->find_first_of("\r\n") != std::string::npos) return false;
  }
  // This load also tightens the existing file. If the rename fails, nothing is written and the
  // unusable file stays in place.
  if (load_stored_link(config_dir).status == StoredLinkStatus::Bad) {
    std::filesystem::path kept = path;
    kept += ".bad";
    std::filesystem::rename(path, kept, error);
    if (error) return false;
  }
  CSimpleIniA ini;
  ini.SetUnicode(false);
  ini.SetValue(kSection, "mode", mode_name(link.mode));
  ini.SetValue(kSection, "address", link.address.c_str());
  ini.SetValue(kSection, "token", link.token.c_str());
  std::string text;
  if (ini.Save(text) < 0) return false;
  return replace_private_file_atomically(path, text);
}

}  // namespace novrel::onebot
