// A WebSocket server of the test's own making on an ephemeral loopback port, standing in for
// an OneBot implementation. Its I/O thread accepts connections one after another; `answer`
// (called on that thread for every frame received) returns the frames to send back, and the
// test can push frames, drop the connection or refuse upgrades. Every wait has a deadline.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace novrel::onebot::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Every wait gives up after this long; wait_for then returns false, so a broken test fails instead
// of hanging.
inline constexpr std::chrono::seconds kDeadline{10};

class WsTestServer {
 public:
  using Answer = std::function<std::vector<std::string>(const std::string& frame)>;

  // Port 0 on loopback lets the OS pick a free port. The first accept is armed before the thread
  // starts running io_. A non-zero refuse_status answers every upgrade with that HTTP status and
  // closes it.
  explicit WsTestServer(Answer answer = {}, unsigned refuse_status = 0)
      : answer_(std::move(answer)), refuse_status_(refuse_status), acceptor_(io_) {
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Shutdown is posted to the I/O thread because only that thread touches the acceptor and
  // current_. Stopping io_ abandons pending handlers, and join waits for run to return.
  ~WsTestServer() {
    net::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      if (current_) beast::get_lowest_layer(current_->ws).close();
      io_.stop();
    });
    thread_.join();
  }

  std::uint16_t port() const { return port_; }

  // Connections whose upgrade was seen (refused ones included).
  bool wait_for_upgrades(std::size_t count) {
    // Counts every upgrade request whose headers were read, refused ones included.
    return wait([&] { return upgrades_.size() >= count; });
  }
  bool wait_for_open(std::size_t opened) {
    // Needs a connection open now and at least `opened` opened in total, so after a drop, waiting
    // for one more than before waits for a reconnect.
    return wait([&] { return opened_ >= opened && open_; });
  }
  bool wait_for_frames(std::size_t count) {
    return wait([&] { return frames_.size() >= count; });
  }
  std::string authorization(std::size_t upgrade) {
    std::lock_guard lock(mutex_);
    // Upgrades are indexed in arrival order. "(none)" stands for a missing header and also for an
    // index not yet reached.
    return upgrade < upgrades_.size() ? upgrades_[upgrade] : std::string("(none)");
  }
  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  // queue runs on the I/O thread; a frame sent before any connection has been accepted is
  // discarded.
  void send(std::string frame) {
    net::post(io_, [this, frame = std::move(frame)]() mutable { queue(std::move(frame)); });
  }
  // Sends `frame` and closes the connection once it is written.
  void send_and_close(std::string frame) {
    // The flag is set before queueing, so the write chain closes the socket when the outbox
    // empties, after anything already queued. The next accepted connection clears it again.
    net::post(io_, [this, frame = std::move(frame)]() mutable {
      close_after_write_ = true;
      queue(std::move(frame));
    });
  }
  void drop() {
    net::post(io_, [this] {
      // Closing the TCP socket under the WebSocket ends the connection without a close frame; the
      // pending read then fails and clears open_.
      if (current_) beast::get_lowest_layer(current_->ws).close();
    });
  }

 private:
  // Shared ownership, captured by every handler, keeps a connection alive while any operation on
  // it is pending. The request and the refusal are members because the async read and write use
  // them until they complete.
  struct Connection {
    explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> refusal;
    std::deque<std::string> outbox;
    bool writing = false;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  template <typename Predicate>
  bool wait(Predicate done) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under mutex_; every state change it depends on is followed by
    // notify_all.
    return changed_.wait_for(lock, kDeadline, done);
  }

  void accept() {
    // The loop re-arms after each connection and ends on error, as when the acceptor closes. The
    // HTTP request is read by hand first so its Authorization header can be recorded, and the
    // upgrade then reuses that request.
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      auto connection = std::make_shared<Connection>(std::move(socket));
      http::async_read(connection->ws.next_layer(), connection->buffer, connection->request,
                       [this, connection](boost::system::error_code error, std::size_t) {
                         if (!error) upgrade(connection);
                       });
      accept();
    });
  }

  void upgrade(const ConnectionPtr& connection) {
    {
      // The upgrade is recorded and waiters are notified before the refuse-or-accept choice, so
      // refused connections count too.
      std::lock_guard lock(mutex_);
      const auto header = connection->request.find(http::field::authorization);
      upgrades_.push_back(header == connection->request.end() ? std::string("(none)")
                                                              : std::string(header->value()));
    }
    changed_.notify_all();
    if (refuse_status_ != 0) {
      // An HTTP/1.1 response with the chosen status; prepare_payload sets the length for the empty
      // body.
      connection->refusal.result(refuse_status_);
      connection->refusal.version(11);
      connection->refusal.prepare_payload();
      http::async_write(connection->ws.next_layer(), connection->refusal,
                        [connection](boost::system::error_code, std::size_t) {
                          boost::system::error_code ignored;
                          connection->ws.next_layer().close(ignored);
                        });
      return;
    }
    connection->ws.async_accept(connection->request,
                                [this, connection](boost::system::error_code error) {
                                  if (error) return;
                                  // The newest connection becomes current_; an older one keeps
                                  // reading, but every send and answer goes to the newest.
                                  current_ = connection;
                                  close_after_write_ = false;
                                  {
                                    std::lock_guard lock(mutex_);
                                    ++opened_;
                                    open_ = true;
                                  }
                                  changed_.notify_all();
                                  read(connection);
                                });
  }

  void read(const ConnectionPtr& connection) {
    connection->ws.async_read(
        connection->buffer, [this, connection](boost::system::error_code error, std::size_t) {
          if (error) {
            // open_ is cleared only if the failing connection is still current, so an old
            // connection that closes late cannot mark a newer one as closed.
            if (connection == current_) {
              std::lock_guard lock(mutex_);
              open_ = false;
            }
            return;
          }
          std::string frame = beast::buffers_to_string(connection->buffer.data());
          // Clearing the buffer keeps the next frame from being appended to this one.
          connection->buffer.consume(connection->buffer.size());
          {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
          }
          changed_.notify_all();
          if (answer_) {
            // Replies go to current_, which may be a newer connection than the one that received
            // the frame.
            for (std::string& reply : answer_(frame)) queue(std::move(reply));
          }
          read(connection);
        });
  }

  void queue(std::string frame) {
    if (!current_) return;
    current_->outbox.push_back(std::move(frame));
    // Only an idle outbox starts a write chain; otherwise the running chain picks up the new
    // frame.
    if (!current_->writing) write(current_);
  }

  void write(const ConnectionPtr& connection) {
    // Frames are written one at a time. The front frame stays in the deque until its write
    // completes, so the buffer remains valid while the write runs.
    if (connection->outbox.empty()) {
      connection->writing = false;
      if (close_after_write_) beast::get_lowest_layer(connection->ws).close();
      return;
    }
    connection->writing = true;
    connection->ws.text(true);
    connection->ws.async_write(net::buffer(connection->outbox.front()),
                               [this, connection](boost::system::error_code error, std::size_t) {
                                 if (error) return;
                                 connection->outbox.pop_front();
                                 write(connection);
                               });
  }

  Answer answer_;
  unsigned refuse_status_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  // current_, close_after_write_ and each outbox are used only on the I/O thread and are not
  // guarded by mutex_.
  ConnectionPtr current_;  // server thread
  bool close_after_write_ = false;
  // Guards upgrades_, frames_, opened_ and open_, which the test thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> upgrades_;
  std::vector<std::string> frames_;
  std::size_t opened_ = 0;
  bool open_ = false;
  std::thread thread_;
};

}  // namespace novrel::onebot::testing
