// qqsim's OneBot v11 face: a forward WebSocket server on "/" and/or a reverse WebSocket client,
// both serving the simulator's world (through OneBotWorld), plus its /sim/onebot-* control
// paths.
//
// Threads: one network thread runs every socket, timer and connection (Boost.Asio); all
// connection state, the held frames and the reverse connector live on it. The simulator calls
// the WorldListener hooks with its lock held on its own threads; they build the event under
// that lock and post it to the network thread. Control paths (cpp-httplib threads) post to the
// network thread too, and read the counters, which are atomic.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <httplib.h>

#include "onebot_message.h"
#include "onebot_world.h"
#include "simulator.h"

namespace qqsim {

struct OneBotOptions {
  int port = -1;  // forward server on 127.0.0.1:port; -1: none, 0: an ephemeral port
  std::string token;
  std::string reverse_url;  // "ws://HOST:PORT/PATH"; empty: no reverse connection
  int heartbeat_ms = 5000;  // 0: no heartbeats
  int reconnect_ms = 1000;
  OneBotFormat format;
  bool hold_events = true;  // keep frames while no client is connected
};

class OneBotFace : public WorldListener {
 public:
  // Binds the forward server's port (throws std::runtime_error when it cannot) and checks the
  // reverse URL (std::invalid_argument).
  OneBotFace(Simulator& sim, OneBotOptions options);
  ~OneBotFace() override;
  OneBotFace(const OneBotFace&) = delete;
  OneBotFace& operator=(const OneBotFace&) = delete;

  // The forward server's port, or 0 without one.
  int port() const { return port_; }
  // Adds the /sim/onebot-* control paths; call before the server listens.
  void install(httplib::Server& server);
  // Starts the network thread, the reverse connector, and listening to the world.
  void start();
  // Stops listening to the world, closes every connection and ends the network thread.
  void stop();

  // WorldListener (the simulator's lock is held).
  void event_injected_locked(const nlohmann::json& description, const ojson& element) override;
  void world_reset_locked() override;
  void add_state_locked(nlohmann::json& state) override;
  bool has_clients() const override { return clients_.load() > 0; }

 private:
  class Connection;
  struct Frame {
    std::optional<ojson> event;  // rendered per connection
    std::string raw;             // sent verbatim when there is no event
  };

  // Network thread.
  void accept_next();
  void connect_reverse();
  void schedule_reconnect();
  void opened(const std::shared_ptr<Connection>& connection);
  void finished(const std::shared_ptr<Connection>& connection);
  void broadcast(const Frame& frame);
  void drop_all();
  OneBotFormat current_format() const;

  Simulator& sim_;
  const OneBotOptions options_;
  OneBotWorld world_;
  WsUrl reverse_;
  int port_ = 0;

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer reconnect_timer_;
  std::thread thread_;
  bool started_ = false;

  // Network thread only.
  std::set<std::shared_ptr<Connection>> open_;
  std::shared_ptr<Connection> connecting_;  // the reverse connection being made
  std::deque<Frame> held_;
  bool stopping_ = false;

  // Read anywhere.
  std::atomic<int> clients_{0};
  std::atomic<int> reverse_clients_{0};
  std::atomic<std::size_t> held_count_{0};
  std::atomic<std::size_t> connections_made_{0};
  std::atomic<bool> string_message_;
  std::atomic<bool> string_ids_;
  std::atomic<bool> escape_unicode_;
  std::atomic<bool> hold_events_;
};

}  // namespace qqsim
