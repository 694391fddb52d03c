// config/onebot.ini: how the robot reaches its OneBot implementation, kept between runs.
//
//   [onebot]
//   mode=forward            ; forward: the robot connects; reverse: the robot listens
//   address=ws://HOST:PORT/ ; forward: a WebSocket address; reverse: HOST:PORT to listen on
//   token=...               ; the access token (may be empty)
//
// The file holds a secret: it is written 0600 from its creation on, a wider file is tightened
// when read, and the token is never printed or logged. Plain functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/onebot/onebot_connection.h"

namespace novrel::onebot {

inline constexpr const char* kConfigFileName = "onebot.ini";

struct StoredLink {
  LinkMode mode = LinkMode::Forward;
  std::string address;  // ws://HOST:PORT[/PATH] (forward) or HOST:PORT (reverse)
  std::string token;
};

enum class StoredLinkStatus {
  Missing,  // no file, or one that names no mode and no address
  Read,
  Bad,  // not a file, unreadable, or a mode or address the robot cannot use
};

struct StoredLinkFile {
  StoredLinkStatus status = StoredLinkStatus::Missing;
  StoredLink link;     // when Read
  std::string error;   // when Bad: what is wrong (English, names the file)
  bool tightened = false;  // the file was readable by others and is now 0600
};

// Reads `config_dir`/onebot.ini; a file others could read is made 0600 first.
StoredLinkFile load_stored_link(const std::filesystem::path& config_dir);

// Writes the file atomically, 0600. A file that could not be read as a link is kept as
// onebot.ini.bad first, so nothing the operator wrote is lost. False when it cannot be written.
bool save_stored_link(const std::filesystem::path& config_dir, const StoredLink& link);

// The link's connection options: nothing when the address does not fit the mode.
std::optional<ConnectionOptions> connection_options(const StoredLink& link);

// "forward" / "reverse".
const char* mode_name(LinkMode mode);

}  // namespace novrel::onebot
