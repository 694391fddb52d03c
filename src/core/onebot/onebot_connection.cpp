/*
 * Runs one OneBot WebSocket link on a private I/O thread with Boost.Beast, either dialing out
 * (forward mode) or accepting implementations that connect in (reverse mode). OneBotConnection
 * hands every call to a shared Impl. Impl::start binds the listener on the caller's thread, then
 * launches the thread and posts the first connect or accept. Link state is touched on the I/O
 * thread and public calls post work there, while connected_ and port_ are atomics the owner reads
 * directly. Received messages go to the frame handler, state changes to the state handler and
 * refused reverse connections to the note handler; stop joins the thread and the destructor calls
 * it.
 */
#include "core/onebot/onebot_connection.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "core/digest/digest.h"
#include "core/text/case.h"
#include "core/web/url_codec.h"

namespace novrel::onebot {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// The token a connecting implementation offers: "Bearer X" or "Token X" (any scheme word, as
// implementations differ), a bare token, or the query's access_token; nullopt when none.
std::optional<std::string> offered_token(const http::request<http::string_body>& request) {
  // An Authorization header wins over the query even when the query also has access_token. For
  // example, "bearer  abc" yields "abc" because the scheme match ignores case and leading spaces
  // are stripped.
  const auto header = request.find(http::field::authorization);
  if (header != request.end()) {
    std::string_view value(header->value().data(), header->value().size());
    for (std::string_view scheme : {"Bearer", "Token"}) {
      if (starts_with_ignoring_case(value, scheme)) {
        value.remove_prefix(scheme.size());
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
    // Any other header value, such as "Basic xyz", is returned whole and compared as it stands.
    return std::string(value);
  }
  std::string_view target(request.target().data(), request.target().size());
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // 13 is the length of "access_token="; the first matching pair wins and its value is
    // URL-decoded.
    if (pair.starts_with("access_token=")) return url_decode(pair.substr(13));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string describe_error(const error_code& error) {
  if (error == websocket::error::message_too_big) return "frame over the size limit";
  if (error == websocket::error::closed) return "closed by the other side";
  if (error == net::error::eof) return "connection closed";
  return error.message();
}

}  // namespace

std::optional<ConnectionOptions> forward_options(std::string_view url, std::string token) {
  constexpr std::string_view kScheme = "ws://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  ConnectionOptions options;
  options.mode = LinkMode::Forward;
  options.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  options.token = std::move(token);
  const std::size_t colon = authority.rfind(':');
  options.port = 80;
  std::string_view host = authority;
  // A last colon followed by ']' sits inside an IPv6 literal, so it is not a port separator.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
      return std::nullopt;
    }
    options.port = static_cast<std::uint16_t>(value);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return std::nullopt;
  options.host = std::string(host);
  return options;
}

std::string describe(const LinkStatus& status) {
  switch (status.state) {
    case LinkState::Connecting:
      return status.reason.empty() ? "OneBot: connecting" : "OneBot: " + status.reason;
    case LinkState::Connected:
      return "OneBot: connected";
    case LinkState::Lost:
      return "OneBot: connection lost (" + status.reason + ")";
    case LinkState::AuthFailed:
      return "OneBot: access token refused (" + status.reason + ")";
    case LinkState::Stopped:
      return "OneBot: stopped";
  }
  return "OneBot";
}

ConnectionStatus connection_status(const LinkStatus& status) {
  switch (status.state) {
    case LinkState::Connected:
      return {ConnectionState::Online, {}};
    case LinkState::Connecting:
      return {ConnectionState::Reconnecting, {}};
    case LinkState::Lost:
      return {ConnectionState::Reconnecting, describe(status)};
    case LinkState::AuthFailed:
      // A refused token is not retried, so it maps to Offline rather than Reconnecting.
      return {ConnectionState::Offline, describe(status)};
    case LinkState::Stopped:
      break;
  }
  return {ConnectionState::Offline, {}};
}

bool tokens_match(std::string_view offered, std::string_view expected) {
  // Both sides are hashed to fixed-length digests, so CRYPTO_memcmp takes the same time wherever
  // the tokens differ and whatever their lengths.
  const std::string a = sha256_raw(offered);
  const std::string b = sha256_raw(expected);
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Everything below runs on the I/O thread unless said otherwise.
class OneBotConnection::Impl : public std::enable_shared_from_this<OneBotConnection::Impl> {
 public:
  // One WebSocket connection, kept alive by shared pointers captured in its own handlers.
  struct Link {
    explicit Link(tcp::socket socket) : stream(std::move(socket)) {}
    explicit Link(net::io_context& io) : stream(io) {}
    websocket::stream<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;    // reverse mode: the upgrade request
    http::response<http::string_body> response;  // forward: the upgrade answer; reverse: refusal
    // Frames waiting to be sent; the front stays queued until its write completes, so the buffer
    // handed to async_write remains valid.
    std::deque<std::string> outbox;
    // True while an async_write is in flight; the stream allows only one at a time.
    bool writing = false;
    // Set once the WebSocket handshake succeeds and cleared by drop; handlers check it to ignore a
    // link closed under them.
    bool open = false;
    bool sends_api = true;  // reverse mode: false for an Event-only client
  };
  using LinkPtr = std::shared_ptr<Link>;

  // The work guard keeps io_.run from returning while nothing is pending; the backoff ceiling is
  // raised to at least the base.
  Impl(ConnectionOptions options, FrameHandler on_frame, StateHandler on_state, NoteHandler on_note)
      : options_(std::move(options)),
        on_frame_(std::move(on_frame)),
        on_state_(std::move(on_state)),
        on_note_(std::move(on_note)),
        guard_(net::make_work_guard(io_)),
        resolver_(io_),
        acceptor_(io_),
        retry_timer_(io_),
        watchdog_(io_),
        backoff_(options_.backoff_base, std::max(options_.backoff_base, options_.backoff_max)) {}

  // Owner's thread.
  std::string start() {
    // A second call reports an error instead of starting again, even after stop.
    if (started_) return "already started";
    started_ = true;
    if (options_.mode == LinkMode::Reverse) {
      // Binding happens here so the caller gets bind errors at once and port_ is set before anyone
      // asks.
      if (std::string error = listen(); !error.empty()) return error;
    }
    // The thread holds a shared pointer, so Impl outlives every handler, which captures a raw
    // this.
    thread_ = std::thread([self = shared_from_this()] { self->io_.run(); });
    net::post(io_, [this] {
      if (options_.mode == LinkMode::Forward) {
        connect();
      } else {
        report({LinkState::Connecting, "listening on " + listening_address()});
        accept();
      }
    });
    return {};
  }

  // Owner's thread.
  void stop() {
    // Does nothing if never started or already stopped; it joins the I/O thread, so it must not
    // run from a handler on that thread.
    if (!thread_.joinable()) return;
    net::post(io_, [this] {
      stopping_ = true;
      error_code ignored;
      resolver_.cancel();
      acceptor_.close(ignored);
      retry_timer_.cancel();
      watchdog_.cancel();
      for (const LinkPtr& link : live_) {
        // Closing the sockets makes pending handlers complete; they see stopping_ and return.
        beast::get_lowest_layer(link->stream).socket().close(ignored);
      }
      live_.clear();
      forward_.reset();
      connected_ = false;
      report({LinkState::Stopped, {}});
      // Dropping the guard and stopping the context end run(), which lets the join below return.
      guard_.reset();
      io_.stop();
    });
    thread_.join();
  }

  bool send(std::string frame) {
    // Checked on the caller's thread: true means queued, but the frame is silently dropped if no
    // API link is open when the posted task runs.
    if (!connected_) return false;
    net::post(io_, [this, frame = std::move(frame)]() mutable {
      const LinkPtr link = api_link();
      if (!link) return;
      link->outbox.push_back(std::move(frame));
      if (!link->writing) write_next(link);
    });
    return true;
  }

  bool connected() const { return connected_; }

  // Each call re-arms the watchdog, cancelling the earlier wait, so the owner calls this on every
  // heartbeat it receives. With 5000 ms and heartbeat_misses 3, every open link is closed after
  // 15000 ms of silence.
  void heartbeat(std::chrono::milliseconds interval) {
    if (interval.count() <= 0) return;
    // The 24-hour cap keeps the multiplication by heartbeat_misses from overflowing.
    interval = std::min<std::chrono::milliseconds>(interval, std::chrono::hours(24));
    net::post(io_, [this, interval] {
      if (stopping_ || !connected_) return;
      const auto limit = interval * std::max(1, options_.heartbeat_misses);
      watchdog_.expires_after(limit);
      watchdog_.async_wait([this, limit](const error_code& error) {
        if (error || stopping_) return;
        close_all("no heartbeat for " + std::to_string(limit.count()) + " ms");
      });
    });
  }

  void auth_failed(std::string reason) {
    // From the frame handler: at once, before the close that usually follows is read.
    if (io_.get_executor().running_in_this_thread()) {
      if (!stopping_) refused(reason);
      return;
    }
    net::post(io_, [this, reason = std::move(reason)] {
      if (!stopping_) refused(reason);
    });
  }

  void after(std::chrono::milliseconds delay, std::function<void()> task) {
    net::post(io_, [this, delay, task = std::move(task)]() mutable {
      if (stopping_) return;
      // The handler owns the timer through a shared pointer, which keeps it alive until it fires;
      // once stopping_ is set, no task runs.
      auto timer = std::make_shared<net::steady_timer>(io_, delay);
      timer->async_wait([this, timer, task = std::move(task)](const error_code& error) {
        if (!error && !stopping_) task();
      });
    });
  }

  std::uint16_t listening_port() const { return port_; }

 private:
  void report(const LinkStatus& status) {
    if (on_state_) on_state_(status);
  }

  void note(const std::string& text) {
    if (on_note_) on_note_(text);
  }

  std::string listening_address() const {
    const std::string port = std::to_string(port_.load());
    // A host with a colon is IPv6 and gets brackets, e.g. "::1" on 6700 becomes "[::1]:6700".
    return options_.host.find(':') == std::string::npos ? options_.host + ":" + port
                                                        : "[" + options_.host + "]:" + port;
  }

  // Forward mode ------------------------------------------------------------------------

  void connect() {
    if (stopping_) return;
    report({LinkState::Connecting, {}});
    // Each attempt makes a new link and makes it current, so callbacks from earlier attempts see
    // stale() and return.
    auto link = std::make_shared<Link>(io_);
    forward_ = link;
    live_.insert(link);
    resolver_.async_resolve(
        options_.host, std::to_string(options_.port),
        [this, link](const error_code& error, const tcp::resolver::results_type& results) {
          if (stale(link)) return;
          if (error) return lost(link, "cannot resolve " + options_.host + ": " + error.message());
          // The stream timeout bounds resolving and connecting; handshake clears it because the
          // WebSocket timeouts take over.
          beast::get_lowest_layer(link->stream).expires_after(options_.handshake_timeout);
          beast::get_lowest_layer(link->stream)
              .async_connect(results, [this, link](const error_code& error, const tcp::endpoint&) {
                if (stale(link)) return;
                if (error) return lost(link, "cannot connect: " + error.message());
                handshake(link);
              });
        });
  }

  void handshake(const LinkPtr& link) {
    beast::get_lowest_layer(link->stream).expires_never();
    no_delay(beast::get_lowest_layer(link->stream).socket());
    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = options_.handshake_timeout;
    link->stream.set_option(timeouts);
    link->stream.read_message_max(options_.max_frame_bytes);
    const std::string token = options_.token;
    link->stream.set_option(
        websocket::stream_base::decorator([token](websocket::request_type& request) {
          request.set(http::field::user_agent, "NovrelQQ");
          if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
        }));
    const std::string host = options_.host + ":" + std::to_string(options_.port);
    link->stream.async_handshake(
        link->response, host, options_.path, [this, link](const error_code& error) {
          if (stale(link)) return;
          // 401 and 403 are taken as a refused token and end with no retry; any other status is
          // retried as a loss.
          if (error == websocket::error::upgrade_declined) {
            const std::string answer =
                "HTTP " + std::to_string(link->response.result_int()) + " on the upgrade";
            const http::status status = link->response.result();
            if (status == http::status::unauthorized || status == http::status::forbidden) {
              return refused(answer);
            }
            return lost(link, answer);
          }
          if (error) return lost(link, "handshake failed: " + describe_error(error));
          // Only a completed handshake resets the backoff, so repeated failures keep lengthening
          // the delay.
          backoff_.reset();
          opened(link);
        });
  }

  void retry_later() {
    // Reverse mode never retries because the acceptor keeps accepting.
    if (stopping_ || options_.mode != LinkMode::Forward) return;
    retry_timer_.expires_after(backoff_.next());
    retry_timer_.async_wait([this](const error_code& error) {
      // A cancelled wait, from stop or refused, does not reconnect.
      if (!error) connect();
    });
  }

  // Reverse mode ------------------------------------------------------------------------

  // Owner's thread, before the I/O thread starts.
  std::string listen() {
    error_code error;
    // The host must be a literal IP address; no name resolution is done for listening.
    const net::ip::address address = net::ip::make_address(options_.host, error);
    if (error) return "not an IP address: " + options_.host;
    if (!address.is_loopback() && options_.token.empty()) {
      return "listening on " + options_.host + " (not loopback) needs an access token";
    }
    const tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(net::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (error) {
      error_code ignored;
      acceptor_.close(ignored);
      return "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
             error.message();
    }
    // Reading the bound port back means a configured port of 0 reports the one the system chose.
    port_ = acceptor_.local_endpoint().port();
    return {};
  }

  // Frames are small and each waits for its answer: no coalescing delay on either side.
  static void no_delay(tcp::socket& socket) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
  }

  void accept() {
    // The next accept is queued whatever this one's outcome, and accept errors are otherwise
    // ignored.
    acceptor_.async_accept([this](const error_code& error, tcp::socket socket) {
      if (stopping_) return;
      if (!error) {
        no_delay(socket);
        auto link = std::make_shared<Link>(std::move(socket));
        live_.insert(link);
        read_upgrade(link);
      }
      accept();
    });
  }

  void read_upgrade(const LinkPtr& link) {
    // Bounds the wait for the HTTP upgrade request; a timeout or read error drops the link without
    // any report.
    beast::get_lowest_layer(link->stream).expires_after(options_.handshake_timeout);
    http::async_read(beast::get_lowest_layer(link->stream), link->buffer, link->request,
                     [this, link](const error_code& error, std::size_t) {
                       if (stopping_) return;
                       if (error) return drop(link);
                       check_upgrade(link);
                     });
  }

  void check_upgrade(const LinkPtr& link) {
    const auto& request = link->request;
    // The checks run in order: an upgrade request, then the token when one is configured, then the
    // role.
    if (!websocket::is_upgrade(request)) {
      return refuse(link, http::status::bad_request, "not a WebSocket upgrade");
    }
    if (!options_.token.empty()) {
      const std::optional<std::string> token = offered_token(request);
      if (!token) return refuse(link, http::status::unauthorized, "no access token");
      if (!tokens_match(*token, options_.token)) {
        return refuse(link, http::status::forbidden, "wrong access token");
      }
    }
    const auto role = request.find("X-Client-Role");
    // A role starting with "Event" marks a client that only pushes events, so API frames are never
    // sent to it; a missing header counts as an API client.
    link->sends_api = role == request.end() ||
                      !starts_with_ignoring_case(
                          std::string_view(role->value().data(), role->value().size()), "Event");
    beast::get_lowest_layer(link->stream).expires_never();
    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = options_.handshake_timeout;
    // Idleness is judged by the heartbeat watchdog, not the WebSocket idle timer.
    timeouts.idle_timeout = websocket::stream_base::none();
    link->stream.set_option(timeouts);
    link->stream.read_message_max(options_.max_frame_bytes);
    link->stream.async_accept(request, [this, link](const error_code& error) {
      if (stopping_) return;
      if (error) return drop(link);
      opened(link);
    });
  }

  void refuse(const LinkPtr& link, http::status status, const std::string& why) {
    error_code unknown;
    const tcp::endpoint peer =
        beast::get_lowest_layer(link->stream).socket().remote_endpoint(unknown);
    note("refused a connection" +
         (unknown ? std::string()
                  : " from " + peer.address().to_string() + ":" + std::to_string(peer.port())) +
         " (" + why + ", HTTP " + std::to_string(static_cast<int>(status)) + ")");
    // A minimal HTTP reply whose body is the status phrase, e.g. "Unauthorized"; the link is
    // dropped once the write ends, whether or not it succeeded.
    link->response = http::response<http::string_body>(status, link->request.version());
    link->response.set(http::field::connection, "close");
    link->response.body() = std::string(http::obsolete_reason(status));
    link->response.prepare_payload();
    http::async_write(beast::get_lowest_layer(link->stream), link->response,
                      [this, link](const error_code&, std::size_t) { drop(link); });
  }

  // Both modes --------------------------------------------------------------------------

  void opened(const LinkPtr& link) {
    link->open = true;
    links_.push_back(link);
    // Connected is reported only on the change, so a second reverse client adds no report.
    if (!connected_) {
      connected_ = true;
      report({LinkState::Connected, {}});
    }
    read_next(link);
  }

  void read_next(const LinkPtr& link) {
    link->stream.async_read(link->buffer, [this, link](const error_code& error, std::size_t) {
      if (stopping_ || !link->open) return;
      if (error) return lost(link, describe_error(error));
      std::string frame = beast::buffers_to_string(link->buffer.data());
      // Emptying the buffer leaves room for the next message alone.
      link->buffer.consume(link->buffer.size());
      if (on_frame_) on_frame_(std::move(frame));
      // The frame handler may call auth_failed, which drops the link at once, hence the check
      // before reading again.
      if (link->open && !stopping_) read_next(link);
    });
  }

  void write_next(const LinkPtr& link) {
    if (link->outbox.empty() || !link->open) {
      link->writing = false;
      return;
    }
    link->writing = true;
    // Marks the frames sent as text rather than binary.
    link->stream.text(true);
    link->stream.async_write(net::buffer(link->outbox.front()),
                             [this, link](const error_code& error, std::size_t) {
                               if (stopping_ || !link->open) return;
                               if (error) return lost(link, describe_error(error));
                               link->outbox.pop_front();
                               write_next(link);
                             });
  }

  // Picks the newest open link that takes API calls; in forward mode sends_api stays true.
  LinkPtr api_link() const {
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      if ((*it)->open && (*it)->sends_api) return *it;
    }
    return nullptr;
  }

  // True for forward handlers whose link has been replaced or dropped, or once stopping.
  bool stale(const LinkPtr& link) const { return stopping_ || link != forward_; }

  // Closes one link; no state change.
  void drop(const LinkPtr& link) {
    error_code ignored;
    link->open = false;
    beast::get_lowest_layer(link->stream).socket().close(ignored);
    live_.erase(link);
    std::erase(links_, link);
    // A missing link is harmless: erasing what is absent changes nothing.
    if (link == forward_) forward_.reset();
  }

  // A link ended: report the loss when it was the last one; forward mode tries again.
  void lost(const LinkPtr& link, const std::string& reason) {
    // As long as another link stays open, a loss goes unreported. A forward failure to resolve,
    // connect or handshake reports Lost each time, and then a retry waits backoff_.next().
    if (stopping_) return;
    const bool was_open = link->open;
    drop(link);
    if (!links_.empty()) return;
    watchdog_.cancel();
    if (was_open || options_.mode == LinkMode::Forward) {
      connected_ = false;
      report({LinkState::Lost, reason});
    }
    retry_later();
  }

  void close_all(const std::string& reason) {
    // A copy, since lost removes entries from links_ while the loop runs.
    std::vector<LinkPtr> open = links_;
    if (open.empty()) return;
    for (const LinkPtr& link : open) lost(link, reason);
  }

  void refused(const std::string& reason) {
    // Drops handshaking links too and cancels the retry, so forward mode stays down. The acceptor
    // stays open, so reverse mode still takes new clients.
    std::vector<LinkPtr> all(live_.begin(), live_.end());
    for (const LinkPtr& link : all) drop(link);
    watchdog_.cancel();
    retry_timer_.cancel();
    connected_ = false;
    report({LinkState::AuthFailed, reason});
  }

 public:
  ConnectionOptions options_;
  FrameHandler on_frame_;
  StateHandler on_state_;
  NoteHandler on_note_;
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> guard_;
  tcp::resolver resolver_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_timer_;
  net::steady_timer watchdog_;
  Backoff backoff_;
  std::set<LinkPtr> live_;      // every link not yet closed, handshaking ones included
  std::vector<LinkPtr> links_;  // open links, oldest first
  LinkPtr forward_;             // forward mode: the current link
  bool stopping_ = false;
  bool started_ = false;  // owner's thread
  // Atomic because send and connected read it from the owner's thread.
  std::atomic<bool> connected_{false};
  // Written by listen before the thread starts and read by listening_port from any thread.
  std::atomic<std::uint16_t> port_{0};
  std::thread thread_;
};

OneBotConnection::OneBotConnection(ConnectionOptions options, FrameHandler on_frame,
                                   StateHandler on_state, NoteHandler on_note)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(on_frame), std::move(on_state),
                                   std::move(on_note))) {}

OneBotConnection::~OneBotConnection() {
  // Blocks until the I/O thread ends, so no handler runs after the owner is gone.
  stop();
}

std::string OneBotConnection::start() {
  return impl_->start();
}

void OneBotConnection::stop() {
  impl_->stop();
}

bool OneBotConnection::send(std::string frame) {
  return impl_->send(std::move(frame));
}

bool OneBotConnection::connected() const {
  return impl_->connected();
}

void OneBotConnection::heartbeat(std::chrono::milliseconds interval) {
  impl_->heartbeat(interval);
}

void OneBotConnection::auth_failed(std::string reason) {
  impl_->auth_failed(std::move(reason));
}

void OneBotConnection::after(std::chrono::milliseconds delay, std::function<void()> task) {
  impl_->after(delay, std::move(task));
}

std::uint16_t OneBotConnection::listening_port() const {
  return impl_->listening_port();
}

}  // namespace novrel::onebot
