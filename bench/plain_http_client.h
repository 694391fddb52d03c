// The floor the benchmarks measure the robot's network code against: HTTP/1.1 over one
// kept-alive POSIX socket that writes a request and reads the head and as many body bytes as
// Content-Length says. Nothing else (no chunks, no redirects, no cookies).
//
// One thread uses one client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace novrel::bench {

// The header lines the request engine puts on every request, so that a plain client puts the
// same bytes on the wire: user agent, Accept, Referer (the request's own URL), language.
inline std::string engine_header_lines(const std::string& url) {
  return "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
         "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
         "application/x-shockwave-flash, application/vnd.ms-excel, "
         "application/vnd.ms-powerpoint, application/msword, */*\r\n"
         "Referer: " +
         url + "\r\nAccept-Language: zh-cn\r\n";
}

// A GET of `path` on `host_port` with the engine's headers.
inline std::string engine_get_bytes(const std::string& host_port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host_port + "\r\n" +
         engine_header_lines("http://" + host_port + path) + "\r\n";
}

// A form POST of `body` to `path` on `host_port` with the engine's headers.
inline std::string engine_form_post_bytes(const std::string& host_port, const std::string& path,
                                          const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: " + host_port + "\r\n" +
         engine_header_lines("http://" + host_port + path) +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class PlainHttpClient {
 public:
  explicit PlainHttpClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("the plain client could not connect");
    }
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~PlainHttpClient() { ::close(fd_); }
  PlainHttpClient(const PlainHttpClient&) = delete;
  PlainHttpClient& operator=(const PlainHttpClient&) = delete;

  // Writes the request and reads its reply's body; throws when the connection breaks.
  std::string round_trip(const std::string& request_bytes) {
    write(request_bytes);
    return read_reply();
  }

  // The two halves, for a request the server holds (a poll): write now, read later.
  void write(const std::string& request_bytes) {
    std::size_t written = 0;
    while (written < request_bytes.size()) {
      const ssize_t n =
          ::send(fd_, request_bytes.data() + written, request_bytes.size() - written, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("the plain client could not write");
      written += static_cast<std::size_t>(n);
    }
  }
  std::string read_reply() {
    std::size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) read_more();
    const std::string_view head(pending_.data(), head_end);
    const std::size_t length_at = find_ignoring_case(head, "\r\ncontent-length:");
    if (length_at == std::string_view::npos) throw std::runtime_error("no Content-Length");
    const std::size_t length = std::strtoul(pending_.c_str() + length_at + 17, nullptr, 10);
    const std::size_t body_start = head_end + 4;
    while (pending_.size() < body_start + length) read_more();
    std::string body = pending_.substr(body_start, length);
    pending_.erase(0, body_start + length);
    return body;
  }

 private:
  static std::size_t find_ignoring_case(std::string_view text, std::string_view lower_needle) {
    const auto found =
        std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
    return found == text.end() ? std::string_view::npos
                               : static_cast<std::size_t>(found - text.begin());
  }
  void read_more() {
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("the plain client's connection broke");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }

  int fd_ = -1;
  std::string pending_;
};

}  // namespace novrel::bench
