/*
 * Exposes the simulator over OneBot v11 WebSockets, with all network work on one thread that runs
 * io_. A forward listener accepts robot clients, and a reverse connection dials out to a listening
 * robot and dials again after each failure or loss. Each Connection answers incoming frames
 * through world_, sends heartbeats and writes its queued frames one at a time. Simulator hooks,
 * called under the simulator's lock on its own threads, post events to the network thread, where
 * they are broadcast to open connections or held until one opens. The HTTP control paths also post
 * their work there and wait for it, so the connection set and the held frames are only touched on
 * that thread.
 */
#include "onebot_face.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "sim_util.h"

namespace qqsim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

// Cap on the frames held while no client is connected. Past it, the oldest frame is dropped.
constexpr std::size_t kMaxHeldFrames = 10000;

// Only the text is lowered, so `prefix` must be given in lower case. "Bearer " and "BEARER " both
// match "bearer ".
bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

// One OneBot WebSocket connection, accepted (forward) or made (reverse). Lives on the network
// thread; its handlers keep it alive.
class OneBotFace::Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Forward: a client connected to the server.
  Connection(OneBotFace& face, tcp::socket socket)
      : face_(face),
        ws_(std::move(socket)),
        resolver_(face.io_),
        heartbeat_(face.io_),
        reverse_(false) {}
  // Reverse: a connection to the robot, still to be made.
  explicit Connection(OneBotFace& face)
      : face_(face), ws_(face.io_), resolver_(face.io_), heartbeat_(face.io_), reverse_(true) {
    // A reverse connection answers requests under the URL's path, because no upgrade request of
    // its own sets path_.
    path_ = face.reverse_.target;
  }

  // The face uses this to keep the reverse counts and to dial again when a reverse connection
  // ends.
  bool reverse() const { return reverse_; }

  // Forward: reads the upgrade request, checks path and token, then accepts or refuses it.
  void serve() {
    // A client that does not finish its upgrade request within 10 seconds gets an error in the
    // callback. Nothing else then holds the Connection, so it is destroyed and its socket closed.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    http::async_read(beast::get_lowest_layer(ws_), buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->check_request();
                     });
  }

  // Reverse: resolves, connects and makes the handshake with the robot's server.
  void dial() {
    const WsUrl& url = face_.reverse_;
    resolver_.async_resolve(
        url.host, url.port,
        [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
          // Resolve, connect and handshake failures all go to dial_failed, which dials again after
          // the reconnect pause.
          if (ec) return self->dial_failed();
          auto& stream = beast::get_lowest_layer(self->ws_);
          // Five-second limit on the TCP connect. handshake lifts it before the WebSocket's own
          // timeouts take over.
          stream.expires_after(std::chrono::seconds(5));
          stream.async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
            if (ec) return self->dial_failed();
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
            self->handshake();
          });
        });
  }

  void send_frame(const Frame& frame) {
    // An event is rendered at send time with this connection's format, so one broadcast can go out
    // differently to each client. A raw frame is sent byte for byte.
    send(frame.event ? render_frame(*frame.event, format()) : frame.raw);
  }

  // Drops the TCP connection at once (no closing handshake).
  void finish() {
    // Idempotent, because read errors, write errors, stop and drop_all can all reach here for the
    // same connection.
    if (finished_) return;
    finished_ = true;
    heartbeat_.cancel();
    resolver_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    // Only connections that reached start were added to the face's open set, so a failed dial is
    // never reported as finished.
    if (opened_) face_.finished(shared_from_this());
  }

 private:
  // Formats chosen in the client's query override the face's current ones field by field.
  // escape_unicode has no per-connection choice.
  OneBotFormat format() const {
    OneBotFormat f = face_.current_format();
    if (string_message_) f.string_message = *string_message_;
    if (string_ids_) f.string_ids = *string_ids_;
    return f;
  }

  // Checks run in this order: upgrade request, path "/", then the token. The first failure is
  // answered with its status, and the connection is not upgraded.
  void check_request() {
    const std::string target(request_.target());
    const std::size_t mark = target.find('?');
    path_ = target.substr(0, mark);
    query_ = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    bool clean = true;
    const auto query = parse_form(query_, clean, false);
    if (!websocket::is_upgrade(request_))
      return refuse(http::status::bad_request, "not a WebSocket upgrade request");
    if (path_ != "/")
      return refuse(http::status::not_found, "no OneBot endpoint at \"" + path_ + "\"");
    const std::string& token = face_.options_.token;
    if (!token.empty()) {
      const auto header = request_.find(http::field::authorization);
      const std::string* query_token = form_value(query, "access_token");
      // The Authorization header wins over the query. With token abc, "Bearer abc" passes, while
      // "Bearer xyz" is refused even when the query holds access_token=abc.
      if (header != request_.end()) {
        const std::string value(header->value());
        if (!starts_with_ignoring_case(value, "bearer ") || value.substr(7) != token)
          return refuse(http::status::forbidden, "wrong access token in Authorization");
      } else if (query_token) {
        if (*query_token != token)
          return refuse(http::status::forbidden, "wrong access_token in the query");
      } else {
        return refuse(http::status::unauthorized, "no access token");
      }
    }
    if (const std::string* f = form_value(query, "message_format"))
      string_message_ = *f == "string";
    if (const std::string* f = form_value(query, "id_format")) string_ids_ = *f == "string";
    // The stream's own deadline is removed so that the WebSocket's suggested server timeouts
    // govern the open connection.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "qqsim OneBot/11"); }));
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->start();
    });
  }

  void refuse(http::status status, const std::string& why) {
    // Each refusal is recorded in the world, with its path, query, status and reason, before the
    // answer goes out.
    face_.world_.record_refusal(path_, query_, static_cast<int>(status), why);
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::server, "qqsim OneBot/11");
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = why + "\n";
    // The completion handler keeps the response alive until it is written. Afterwards only the
    // sending side is shut, and the connection ends once no handler holds it.
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(beast::get_lowest_layer(ws_), *response,
                      [self = shared_from_this(), response](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        beast::get_lowest_layer(self->ws_).socket().shutdown(
                            tcp::socket::shutdown_send, ignored);
                      });
  }

  void handshake() {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    const std::string token = face_.options_.token;
    const std::string self_id = face_.world_.self_id();
    // The handshake request carries the bearer token when one is set, the account id as X-Self-ID,
    // and the Universal role.
    ws_.set_option(websocket::stream_base::decorator([token, self_id](websocket::request_type& req) {
      req.set(http::field::user_agent, "qqsim OneBot/11");
      if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
      req.set("X-Self-ID", self_id);
      req.set("X-Client-Role", "Universal");
    }));
    const WsUrl& url = face_.reverse_;
    ws_.async_handshake(url.host + ":" + url.port, url.target,
                        [self = shared_from_this()](beast::error_code ec) {
                          if (ec) return self->dial_failed();
                          self->start();
                        });
  }

  // Marks the attempt finished so that a later finish does nothing. It then frees the face's
  // single dialing slot before scheduling the next attempt.
  void dial_failed() {
    if (finished_) return;
    finished_ = true;
    face_.connecting_.reset();
    face_.schedule_reconnect();
  }

  void start() {
    if (finished_) return;
    // opened_ is set before the face is notified, so a later finish reports the removal.
    opened_ = true;
    // The face sends the lifecycle frame and any held frames before the first read is queued.
    face_.opened(shared_from_this());
    read_next();
    arm_heartbeat();
  }

  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // Any read error, including a close by the peer, ends the connection. Otherwise each
      // incoming text gets exactly one answer before the next read starts.
      if (ec) return self->finish();
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      // The whole buffer is consumed so that the next message does not begin with this one's
      // bytes.
      self->buffer_.consume(self->buffer_.size());
      self->send(render_frame(self->face_.world_.answer(text, self->path_), self->format()));
      self->read_next();
    });
  }

  void send(std::string text) {
    if (finished_) return;
    outbox_.push_back(std::move(text));
    // Only one write may be in flight on the stream. A write is started only when the queue was
    // empty, and write_next chains the rest.
    if (outbox_.size() == 1) write_next();
  }

  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->finish();
                      // The front entry is popped only after its write completes, because
                      // asio::buffer refers to its bytes.
                      self->outbox_.pop_front();
                      if (!self->outbox_.empty()) self->write_next();
                    });
  }

  void arm_heartbeat() {
    const int interval = face_.options_.heartbeat_ms;
    // An interval of 0 or less disables heartbeats. finish cancels the timer, and the aborted wait
    // ends the chain.
    if (interval <= 0) return;
    heartbeat_.expires_after(std::chrono::milliseconds(interval));
    heartbeat_.async_wait([self = shared_from_this(), interval](beast::error_code ec) {
      if (ec || self->finished_) return;
      self->send(render_frame(self->face_.world_.heartbeat(interval), self->format()));
      self->arm_heartbeat();
    });
  }

  OneBotFace& face_;
  websocket::stream<beast::tcp_stream> ws_;
  tcp::resolver resolver_;
  asio::steady_timer heartbeat_;
  const bool reverse_;
  // Holds the upgrade request's bytes first, then each incoming WebSocket message.
  beast::flat_buffer buffer_;
  // Forward connections only: the HTTP upgrade request read in serve.
  http::request<http::string_body> request_;
  std::string path_ = "/";
  std::string query_;
  // Empty means the face's current setting applies.
  std::optional<bool> string_message_;
  std::optional<bool> string_ids_;
  // Frames waiting to be written; the front one is the one being written.
  std::deque<std::string> outbox_;
  // Whether the face was told of this connection through opened.
  bool opened_ = false;
  bool finished_ = false;
};

// ---------------------------------------------------------------------------------------------

OneBotFace::OneBotFace(Simulator& sim, OneBotOptions options)
    : sim_(sim),
      options_(std::move(options)),
      world_(sim),
      work_(asio::make_work_guard(io_)),
      acceptor_(io_),
      reconnect_timer_(io_),
      string_message_(options_.format.string_message),
      string_ids_(options_.format.string_ids),
      escape_unicode_(options_.format.escape_unicode),
      hold_events_(options_.hold_events) {
  // A malformed reverse address throws before any socket is opened; main reports it and exits.
  if (!options_.reverse_url.empty() && !parse_ws_url(options_.reverse_url, reverse_))
    throw std::invalid_argument("the reverse address must be ws://HOST:PORT[/PATH]");
  // Listening starts in the constructor so the actual port is known, and can be printed, before
  // start. Port 0 lets the system choose, and port_ records the result.
  if (options_.port >= 0) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(options_.port));
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  }
}

OneBotFace::~OneBotFace() {
  stop();
}

// Repeated calls do nothing. The listener is attached first, and anything it posts queues in io_
// until the thread runs. Accept and dial are posted so they run on that thread.
void OneBotFace::start() {
  if (started_) return;
  started_ = true;
  sim_.attach_listener(this);
  if (acceptor_.is_open()) asio::post(io_, [this] { accept_next(); });
  if (!reverse_.host.empty()) asio::post(io_, [this] { connect_reverse(); });
  thread_ = std::thread([this] { io_.run(); });
}

void OneBotFace::stop() {
  if (!started_) return;
  started_ = false;
  sim_.attach_listener(nullptr);
  // Teardown runs on the network thread because the connections and sets belong to it. open_ is
  // copied because finish removes entries from it while the loop runs.
  asio::post(io_, [this] {
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    reconnect_timer_.cancel();
    if (connecting_) connecting_->finish();
    connecting_.reset();
    for (const auto& connection : std::set(open_)) connection->finish();
    io_.stop();
  });
  // Releasing the work guard and joining waits until the posted teardown has run and io_.stop has
  // ended run.
  work_.reset();
  thread_.join();
}

// Snapshot of the format settings, which the option path and a world reset may change from other
// threads.
OneBotFormat OneBotFace::current_format() const {
  OneBotFormat f;
  f.string_message = string_message_;
  f.string_ids = string_ids_;
  f.escape_unicode = escape_unicode_;
  return f;
}

void OneBotFace::accept_next() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // After stop the acceptor is closed and the chain ends here. Otherwise a failed accept skips
    // only that socket.
    if (stopping_ || !acceptor_.is_open()) return;
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);  // small frames, each awaited
      // From serve onward, the Connection is kept alive only by its pending handlers.
      std::make_shared<Connection>(*this, std::move(socket))->serve();
    }
    accept_next();
  });
}

void OneBotFace::connect_reverse() {
  if (stopping_) return;
  // Only one dial is tracked at a time, in connecting_, so that stop can cancel it.
  connecting_ = std::make_shared<Connection>(*this);
  connecting_->dial();
}

void OneBotFace::schedule_reconnect() {
  if (stopping_ || reverse_.host.empty()) return;
  // The pause is reconnect_ms. stop cancels the timer, and the aborted wait then skips the redial.
  reconnect_timer_.expires_after(std::chrono::milliseconds(options_.reconnect_ms));
  reconnect_timer_.async_wait([this](beast::error_code ec) {
    if (!ec) connect_reverse();
  });
}

void OneBotFace::opened(const std::shared_ptr<Connection>& connection) {
  // Once open, a reverse connection leaves the dialing slot, so its later loss can schedule a
  // fresh dial.
  if (connection->reverse()) {
    connecting_.reset();
    ++reverse_clients_;
  }
  open_.insert(connection);
  ++clients_;
  ++connections_made_;
  // The lifecycle frame goes first, then the held frames in arrival order. The held frames are
  // then cleared, so only the first connection to open receives them.
  connection->send_frame(Frame{world_.lifecycle_connect(), {}});
  for (const auto& frame : held_) connection->send_frame(frame);
  held_.clear();
  held_count_ = 0;
}

void OneBotFace::finished(const std::shared_ptr<Connection>& connection) {
  // erase returns 0 when the connection was already removed, so the counters are never decremented
  // twice.
  if (!open_.erase(connection)) return;
  --clients_;
  if (connection->reverse()) {
    --reverse_clients_;
    // Losing a reverse connection dials again after the pause.
    schedule_reconnect();
  }
}

void OneBotFace::broadcast(const Frame& frame) {
  if (open_.empty()) {
    // With no client open, frames are dropped when holding is off; otherwise they are queued up to
    // kMaxHeldFrames, so the 10001st frame pushes out the first. held_count_ mirrors the size for
    // state readers on other threads.
    if (!hold_events_) return;
    held_.push_back(frame);
    if (held_.size() > kMaxHeldFrames) held_.pop_front();
    held_count_ = held_.size();
    return;
  }
  for (const auto& connection : open_) connection->send_frame(frame);
}

void OneBotFace::drop_all() {
  // Iterates a copy because each finish removes its connection from open_ through finished.
  for (const auto& connection : std::set(open_)) connection->finish();
}

// ---------------------------------------------------------------------------------------------
// Hooks from the simulator (its lock held, on its threads)

void OneBotFace::event_injected_locked(const json& description, const ojson& element) {
  // Events with no OneBot form come back empty and are skipped.
  std::optional<ojson> event = world_.event_locked(description, element);
  if (!event) return;
  // Posted rather than broadcast here, because open_ and held_ belong to the network thread and
  // the caller holds the simulator's lock.
  asio::post(io_, [this, frame = Frame{std::move(event), {}}] { broadcast(frame); });
}

void OneBotFace::world_reset_locked() {
  world_.reset_locked();
  // A world reset also restores the format and hold settings given at startup, undoing any
  // /sim/onebot-option changes.
  string_message_ = options_.format.string_message;
  string_ids_ = options_.format.string_ids;
  escape_unicode_ = options_.format.escape_unicode;
  hold_events_ = options_.hold_events;
  asio::post(io_, [this] {
    held_.clear();
    held_count_ = 0;
  });
}

void OneBotFace::add_state_locked(json& state) {
  json onebot;
  onebot["clients"] = clients_.load();
  // The forward count is derived: 3 clients with 1 reverse report 2 forward.
  onebot["forward_clients"] = clients_.load() - reverse_clients_.load();
  onebot["reverse_clients"] = reverse_clients_.load();
  onebot["connections_made"] = connections_made_.load();
  onebot["held_frames"] = held_count_.load();
  onebot["port"] = port_;
  onebot["reverse_url"] = options_.reverse_url;
  onebot["message_format"] = string_message_ ? "string" : "array";
  onebot["id_format"] = string_ids_ ? "string" : "number";
  onebot["escape_unicode"] = escape_unicode_.load();
  onebot["hold_events"] = hold_events_.load();
  onebot["heartbeat_ms"] = options_.heartbeat_ms;
  world_.add_state_locked(onebot);
  state["onebot"] = std::move(onebot);
}

// ---------------------------------------------------------------------------------------------
// Control paths

void OneBotFace::install(httplib::Server& server) {
  auto send_json = [](httplib::Response& res, const json& body) {
    // The replace handler substitutes invalid UTF-8 instead of letting dump throw.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  };
  auto bad = [](httplib::Response& res, const std::string& why) {
    res.status = 400;
    res.set_content("bad control request: " + why + "\n", "text/plain");
  };
  // Runs `work` on the network thread and waits for it, so that when the control request is
  // answered its effect has happened.
  auto on_network = [this](std::function<int()> work) {
    // The task sits behind a shared_ptr because the posted handler must be copyable while
    // packaged_task is move-only. After 10 seconds the wait gives up with an exception, which is
    // answered as 400.
    auto task = std::make_shared<std::packaged_task<int()>>(std::move(work));
    auto done = task->get_future();
    asio::post(io_, [task] { (*task)(); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      throw std::runtime_error("the OneBot face did not answer");
    return done.get();
  };
  server.Post("/sim/onebot-raw", [this, send_json, bad, on_network](const httplib::Request& req,
                                                                    httplib::Response& res) {
    try {
      // The request body is broadcast unchanged. The reply counts open connections, so 0 means the
      // frame was held or dropped.
      const int clients = on_network([this, frame = Frame{std::nullopt, req.body}] {
        broadcast(frame);
        return static_cast<int>(open_.size());
      });
      send_json(res, {{"ok", true}, {"clients", clients}});
    } catch (const std::exception& e) {
      bad(res, e.what());
    }
  });
  server.Post("/sim/onebot-drop", [this, send_json, bad, on_network](const httplib::Request&,
                                                                     httplib::Response& res) {
    try {
      const int dropped = on_network([this] {
        // Counted before drop_all empties the set.
        const int count = static_cast<int>(open_.size());
        drop_all();
        return count;
      });
      send_json(res, {{"ok", true}, {"dropped", dropped}});
    } catch (const std::exception& e) {
      bad(res, e.what());
    }
  });
  server.Post("/sim/onebot-option", [this, send_json, bad](const httplib::Request& req,
                                                          httplib::Response& res) {
    // Parsed without exceptions: invalid JSON yields a discarded value, which is not an object.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return bad(res, "expected a JSON object");
    // An absent key is accepted, but a value matching neither word leaves out empty and fails.
    // Every field is checked before any setting changes, so one bad field changes nothing.
    auto choice = [&](const char* key, const char* off, const char* on, std::optional<bool>& out) {
      if (!body.contains(key)) return true;
      if (body[key] == off) out = false;
      if (body[key] == on) out = true;
      return out.has_value();
    };
    // Only JSON booleans are accepted; the string "true" fails.
    auto flag = [&](const char* key, std::optional<bool>& out) {
      if (!body.contains(key)) return true;
      if (body[key].is_boolean()) out = body[key].get<bool>();
      return out.has_value();
    };
    std::optional<bool> string_message, string_ids, escape, hold;
    if (!choice("message_format", "array", "string", string_message))
      return bad(res, "message_format must be \"array\" or \"string\"");
    if (!choice("id_format", "number", "string", string_ids))
      return bad(res, "id_format must be \"number\" or \"string\"");
    if (!flag("escape_unicode", escape)) return bad(res, "escape_unicode must be true or false");
    if (!flag("hold_events", hold)) return bad(res, "hold_events must be true or false");
    // New formats apply to frames rendered afterwards, and hold_events affects only later
    // broadcasts.
    if (string_message) string_message_ = *string_message;
    if (string_ids) string_ids_ = *string_ids;
    if (escape) escape_unicode_ = *escape;
    if (hold) hold_events_ = *hold;
    send_json(res, {{"ok", true}});
  });
  server.Get("/sim/onebot-state",
             [this, send_json](const httplib::Request&, httplib::Response& res) {
               send_json(res, sim_.state()["onebot"]);
             });
}

}  // namespace qqsim
