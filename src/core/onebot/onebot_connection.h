// The WebSocket link to an OneBot implementation, on an I/O thread of its own.
//
// Forward mode: the robot connects to ws://HOST:PORT/PATH (sending "Authorization: Bearer
// TOKEN" when a token is set) and reconnects after a loss, waiting base, 2*base, ... up to
// the maximum; the wait starts again from base after a successful connection. Reverse mode:
// the robot listens and the implementation connects (API, Event or Universal role); the
// token is checked in constant time from "Authorization: Bearer X" / "Token X" or the query
// "access_token"; listening on anything but loopback requires a token. While it waits for an
// implementation the Connecting state says where it listens, and every refused connection is
// told to the note handler (who, and why; never the token offered).
//
// An HTTP 401/403 answer to the upgrade, or auth_failed() reported by the reader above, is an
// authentication failure: the link closes and does not retry. A heartbeat() arms a watchdog:
// `heartbeat_misses` intervals without the next one count as a lost link. A frame over
// `max_frame_bytes` closes the link (forward mode then reconnects).
//
// Threads: the frame, state and note handlers run on the I/O thread, one at a time; they must not
// call stop() or destroy the connection. send(), heartbeat(), auth_failed() and after() may
// be called from any thread (they post to the I/O thread). start() and stop() belong to the
// owner's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/backoff.h"
#include "core/common/observer.h"
#include "core/onebot/onebot_events.h"

namespace novrel::onebot {

enum class LinkMode { Forward, Reverse };

struct ConnectionOptions {
  LinkMode mode = LinkMode::Forward;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // reverse mode: 0 takes any free port (see listening_port())
  std::string path = "/";  // forward mode: the request target
  std::string token;       // the access token; empty: none
  std::chrono::milliseconds backoff_base{1000};
  std::chrono::milliseconds backoff_max{60000};
  int heartbeat_misses = 3;
  std::chrono::milliseconds handshake_timeout{10000};
  std::size_t max_frame_bytes = kMaxFrameBytes;
};

// Forward-mode options from "ws://host:port/path" (port defaults to 80, path to "/");
// nullopt when the address is not of that form.
std::optional<ConnectionOptions> forward_options(std::string_view url, std::string token);

enum class LinkState { Connecting, Connected, Lost, AuthFailed, Stopped };

struct LinkStatus {
  LinkState state = LinkState::Connecting;
  std::string reason;  // for Lost and AuthFailed; reverse mode's Connecting: where it listens
};

// One line for the status area or stderr, e.g. "OneBot: connection lost (no heartbeat ...)".
std::string describe(const LinkStatus& status);

// The link's state as the robot reports every network's connection: connected is online,
// connecting or lost is reconnecting (the link tries again by itself), a refused token or a
// closed link is offline.
ConnectionStatus connection_status(const LinkStatus& status);

// Compares an offered token with the configured one in time that does not depend on where
// they differ.
bool tokens_match(std::string_view offered, std::string_view expected);

class OneBotConnection {
 public:
  using FrameHandler = std::function<void(std::string frame)>;
  using StateHandler = std::function<void(const LinkStatus& status)>;
  using NoteHandler = std::function<void(const std::string& note)>;

  OneBotConnection(ConnectionOptions options, FrameHandler on_frame, StateHandler on_state,
                   NoteHandler on_note = {});
  ~OneBotConnection();  // stop()
  OneBotConnection(const OneBotConnection&) = delete;
  OneBotConnection& operator=(const OneBotConnection&) = delete;

  // Starts the I/O thread (reverse mode: listens first). "" on success, else why not.
  std::string start();
  // Closes everything and joins the I/O thread; reports Stopped. Idempotent.
  void stop();

  // Queues a text frame for the current link; false when there is none.
  bool send(std::string frame);
  bool connected() const;
  // A heartbeat arrived announcing the next one within `interval`.
  void heartbeat(std::chrono::milliseconds interval);
  // The implementation refused the token after the upgrade.
  void auth_failed(std::string reason);
  // Runs `task` on the I/O thread after `delay` (dropped when the connection stops first).
  void after(std::chrono::milliseconds delay, std::function<void()> task);

  // Reverse mode: the port listened on (known once start() succeeded).
  std::uint16_t listening_port() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace novrel::onebot
