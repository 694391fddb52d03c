// A OneBot WebSocket peer for tests: connects to qqsim's forward server, or accepts qqsim's
// reverse connection. Every wait has a deadline; a wait that runs out throws.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace onebot_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

using Headers = std::vector<std::pair<std::string, std::string>>;

class OneBotPeer {
 public:
  OneBotPeer() : owned_(std::make_unique<asio::io_context>()), io_(*owned_) {}
  // A peer on a shared context (the one of a test's listening acceptor).
  explicit OneBotPeer(asio::io_context& io) : io_(io) {}
  OneBotPeer(const OneBotPeer&) = delete;
  OneBotPeer& operator=(const OneBotPeer&) = delete;

  // Connects to 127.0.0.1:port and upgrades on `target`. Returns 101 on success, else the HTTP
  // status the server refused the upgrade with (0 when there was none).
  int connect(int port, const std::string& target = "/", const Headers& headers = {}) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    beast::error_code ec = run([&](auto done) {
      beast::get_lowest_layer(ws_).async_connect(endpoint, std::move(done));
    });
    if (ec) return 0;
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type response;
    ec = run([&](auto done) {
      ws_.async_handshake(response, "127.0.0.1:" + std::to_string(port), target, std::move(done));
    });
    return ec ? static_cast<int>(response.result_int()) : 101;
  }

  // Accepts one connection on `acceptor`, reads its upgrade request into `request()` and
  // completes the handshake.
  void accept(tcp::acceptor& acceptor, std::chrono::milliseconds limit = 10s) {
    tcp::socket socket(acceptor.get_executor());
    beast::error_code ec = run([&](auto done) { acceptor.async_accept(socket, std::move(done)); },
                               limit, [&] { acceptor.cancel(); });
    if (ec) throw std::runtime_error("accept failed: " + ec.message());
    beast::get_lowest_layer(ws_).socket() = std::move(socket);
    ec = run([&](auto done) {
      http::async_read(beast::get_lowest_layer(ws_), buffer_, request_, std::move(done));
    });
    if (ec) throw std::runtime_error("reading the upgrade failed: " + ec.message());
    ec = run([&](auto done) { ws_.async_accept(request_, std::move(done)); });
    if (ec) throw std::runtime_error("upgrade failed: " + ec.message());
  }
  const http::request<http::string_body>& request() const { return request_; }

  void send(const std::string& text) {
    ws_.text(true);
    beast::error_code ec =
        run([&](auto done) { ws_.async_write(asio::buffer(text), std::move(done)); });
    if (ec) throw std::runtime_error("write failed: " + ec.message());
  }

  // The next frame's text; nothing when the connection ended.
  std::optional<std::string> read_text(std::chrono::milliseconds limit = 10s) {
    buffer_.consume(buffer_.size());
    beast::error_code ec = run([&](auto done) { ws_.async_read(buffer_, std::move(done)); }, limit);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer_.data());
  }

  // The next frame that is not a heartbeat, parsed.
  json read(std::chrono::milliseconds limit = 10s) {
    while (true) {
      std::optional<std::string> text = read_text(limit);
      if (!text) throw std::runtime_error("the connection ended");
      json frame = json::parse(*text);
      if (frame.is_object() && frame.value("meta_event_type", "") == "heartbeat") continue;
      return frame;
    }
  }

  // Calls an action and returns the answer carrying `echo` (events read meanwhile are kept in
  // `events()`).
  json call(const std::string& action, const json& params, const json& echo = "e1") {
    send(json{{"action", action}, {"params", params}, {"echo", echo}}.dump());
    return answer_to(echo);
  }
  json answer_to(const json& echo) {
    while (true) {
      json frame = read();
      if (frame.contains("echo") && frame["echo"] == echo) return frame;
      events_.push_back(frame);
    }
  }
  std::vector<json>& events() { return events_; }

  // True once the server has ended the connection, false when a frame came instead.
  bool ended(std::chrono::milliseconds limit = 10s) {
    while (true) {
      std::optional<std::string> text = read_text(limit);
      if (!text) return true;
      if (json::parse(*text, nullptr, false).value("meta_event_type", "") != "heartbeat")
        return false;
    }
  }

  void close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  asio::io_context& io() { return io_; }

 private:
  // Starts an operation and runs it to its end or the deadline (then it is cancelled and the
  // wait throws).
  template <typename Start>
  beast::error_code run(Start start, std::chrono::milliseconds limit = 10s,
                        std::function<void()> cancel = {}) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io_.restart();
    io_.run_for(limit);
    if (!result) {
      if (cancel)
        cancel();
      else
        beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run();
      throw std::runtime_error("no answer within the deadline");
    }
    return *result;
  }

  std::unique_ptr<asio::io_context> owned_;
  asio::io_context& io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::vector<json> events_;
};

}  // namespace onebot_test
