/*
 * Finds the socket behind a cpp-httplib request by matching its local and peer addresses against
 * each descriptor listed in /proc/self/fd. It then peeks at that socket without blocking to tell
 * an open connection from one the client has closed. A per-thread cache of the last match spares
 * most of the scans.
 */
#include "client_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace qqsim {
namespace {

bool address_is(const sockaddr_storage& address, const std::string& ip, int port) {
  char text[INET6_ADDRSTRLEN] = {};
  int actual_port = -1;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    actual_port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    actual_port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  // Both sides are compared as text: inet_ntop's form of the socket address against the strings
  // httplib reports, together with the port.
  return actual_port == port && ip == text;
}

bool is_connection_of(int fd, const httplib::Request& req) {
  sockaddr_storage local{}, peer{};
  socklen_t local_size = sizeof local, peer_size = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return false;
  if (!address_is(local, req.local_addr, req.local_port)) return false;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) return false;
  return address_is(peer, req.remote_addr, req.remote_port);
}

int find_socket(const httplib::Request& req) {
  // A worker thread serves one connection at a time, so the last answer is usually right.
  thread_local int cached = -1;
  if (cached >= 0 && is_connection_of(cached, req)) return cached;
  cached = -1;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not plain numbers, such as "." and "..", and the descriptor of the
    // directory stream itself.
    if (end == entry->d_name || *end || fd == dirfd(dir)) continue;
    if (is_connection_of(static_cast<int>(fd), req)) {
      cached = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return cached;
}

}  // namespace

bool client_has_gone(const httplib::Request& req) {
  // Negative ports mean the request's addresses are unknown, so no socket could be matched.
  if (req.remote_port < 0 || req.local_port < 0) return false;
  const int fd = find_socket(req);
  if (fd < 0) return false;
  char byte = 0;
  const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;  // a pipelined request: still there
  if (n == 0) return true;  // orderly close
  // -1 with EAGAIN or EWOULDBLOCK means the connection is open with nothing waiting, and EINTR
  // gives no verdict. Any other error, such as a reset, counts as gone.
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

}  // namespace qqsim
