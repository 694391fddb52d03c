/*
 * Drives WebEngine against two kinds of loopback server. TestHttpServer wraps cpp-httplib with
 * routes for cookies, redirects, status codes, large and chunked bodies, and a /hold route that
 * blocks on a gate until it is opened. RawServer accepts sockets itself, keeps the exact bytes of
 * every request and answers with whatever its responder returns, so the wire format can be checked
 * and broken replies can be sent. The tests cover how requests are written, cookie handling,
 * redirects, reply limits, the separate file reader, transport failures, time-outs, abort signals
 * and calls from several threads.
 */
#include "core/web/web_engine.h"
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Requests below name only the fields they set; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace novrel {
namespace {

using namespace std::chrono_literals;

// The exact default User-Agent and Accept lines; the request cases expect each of them once when
// the caller gives no header of that name.
constexpr const char* kUserAgentLine =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr const char* kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";

// Polls a state until it holds or the limit passes.
template <typename Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds limit = 10s) {
  // The state is checked before the clock, so one that already holds returns true at once;
  // otherwise it is polled every millisecond until it holds or the deadline has passed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A one-way latch: once opened it never closes, so every later wait returns at once. It keeps
// server handlers blocked until a test or a destructor lets them go.
class Gate {
 public:
  void open() {
    {
      // open_ is set under the lock and the notify follows it, so a waiter cannot test the flag
      // and then sleep through the change.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate form rechecks open_ after every wake-up, spurious ones included.
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Escapes every byte except ASCII letters and digits as upper-case %XX, so cookie text survives as
// a query value; "s=1; path=/" becomes "s%3D1%3B%20path%3D%2F".
std::string percent_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Taking the byte as unsigned char keeps isalnum defined for bytes above 127.
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      // The high four bits pick the first hex digit and the low four the second, so ';' (0x3B)
      // gives %3B.
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// --- A cpp-httplib server on an ephemeral loopback port -------------------------------------

class TestHttpServer {
 public:
  // Routes are added before binding, so none is missing when the first request lands. The pool of
  // 32 threads lets blocked /hold handlers and other calls run at the same time; with fewer
  // threads than held calls, later requests would queue behind them.
  explicit TestHttpServer(const std::function<void(httplib::Server&, TestHttpServer&)>& routes) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    routes(server_, *this);
    // bind_to_any_port picks a free ephemeral port and returns it; listening then runs on its own
    // thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to the default ten seconds for the server loop to start, so no call races the
    // listener.
    EXPECT_TRUE(eventually([this] { return server_.is_running(); }));
  }
  // The gate opens first so any handler blocked in /hold can return; the join below then does not
  // wait on a handler that could never finish.
  ~TestHttpServer() {
    hold_.open();
    server_.stop();
    thread_.join();
  }

  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }
  int port() const { return port_; }
  Gate& hold() { return hold_; }
  // Each /hold handler bumps this before it blocks. A caller reads it first and waits for it to
  // rise by one, which tells it that its call reached the server. It only grows.
  std::atomic<int> holding{0};  // calls waiting in /hold

 private:
  httplib::Server server_;
  Gate hold_;
  int port_ = 0;
  std::thread thread_;
};

// --- A raw loopback server that keeps the bytes of every request ----------------------------

struct RawRequest {
  std::string head;  // request line and header lines, each ending with CR LF
  std::string body;

  // Without any CR LF, the whole head is returned.
  std::string request_line() const { return head.substr(0, head.find("\r\n")); }
  // Wrapping the line in CR LF on both sides matches only a complete header line with the same
  // text and case. It never matches the request line, which has no CR LF before it.
  bool has_line(std::string_view line) const {
    return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
  }
  // Header lines whose name is `name`, letter case ignored.
  std::vector<std::string> lines_named(std::string_view name) const {
    std::vector<std::string> found;
    // Scanning starts after the request line.
    std::size_t start = head.find("\r\n") + 2;
    while (start < head.size()) {
      const std::size_t end = head.find("\r\n", start);
      std::string line = head.substr(start, end - start);
      // The name must be followed at once by ':', so "Accept" matches "accept: text/plain" but not
      // "Accept-Language: zh-cn", whose next character is '-'.
      if (line.size() > name.size() && line[name.size()] == ':' &&
          strncasecmp(line.data(), name.data(), name.size()) == 0) {
        found.push_back(line);
      }
      start = end + 2;
    }
    return found;
  }
};

// Each line in extra_headers must end with CR LF, because the blank line follows them directly.
// plain_reply("ok") gives a 200 with Content-Length: 2 and Connection: close.
std::string plain_reply(std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// Each accepted connection gets one request, which is recorded, answered with the responder's
// bytes and then closed. No connection is kept for a second request.
class RawServer {
 public:
  // Returns the bytes to answer with; an empty text closes the connection without a reply.
  using Responder = std::function<std::string(const RawRequest&, RawServer&)>;

  explicit RawServer(Responder responder) : responder_(std::move(responder)) {}

  // The gate opens before the listener goes, so a responder held in wait_released can finish
  // instead of blocking the teardown.
  ~RawServer() {
    released_.open();
    listener_.reset();
  }

  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
  }
  int port() const { return listener_->port(); }
  // Returns a copy taken under the lock, since connection threads append while callers read.
  std::vector<RawRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  void release() { released_.open(); }
  void wait_released() { released_.wait(); }

 private:
  // The request is stored before the responder runs, so it can be seen to arrive while the
  // responder is still held.
  void answer(int connection) {
    RawRequest request = read_request(connection);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const std::string reply = responder_(request, *this);
    // send may write only part of the reply, so it loops, and the first error ends the loop.
    // MSG_NOSIGNAL keeps a peer that already hung up from raising SIGPIPE in the test process. An
    // empty reply sends nothing, so the client sees the connection close without an answer.
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(connection);
  }

  // Reads until the blank line ending the head has arrived, then as many body bytes as
  // Content-Length names. With no Content-Length, the body is whatever came along with the head.
  static RawRequest read_request(int connection) {
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    while (true) {
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          // The probe head keeps the last header line's CR LF, so lines_named sees that line
          // terminated.
          RawRequest probe{data.substr(0, head_end + 2), ""};
          const auto lengths = probe.lines_named("Content-Length");
          // 15 is the length of "Content-Length:", and stoul skips the space after it, so
          // "Content-Length: 12" gives 12; the name is matched in any letter case.
          if (!lengths.empty()) wanted = std::stoul(lengths.front().substr(15));
        }
      }
      // head_end + 4 is where the body starts; with head_end 100 and wanted 12, reading stops once
      // 116 bytes are in.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + wanted) break;
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      // A closed or failed connection ends the read with whatever has come.
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    // No blank line ever arrived, so everything read counts as head.
    if (head_end == std::string::npos) return {data, ""};
    return {data.substr(0, head_end + 2), data.substr(head_end + 4)};
  }

  Responder responder_;
  Gate released_;
  std::mutex mutex_;
  std::vector<RawRequest> requests_;
  // Declared last, so responder_, the gate, the mutex and the request list exist before the
  // listener can call answer, and they are destroyed after it.
  std::unique_ptr<novrel::testing::LoopbackListener> listener_ =
      std::make_unique<novrel::testing::LoopbackListener>(
          [this](int connection) { answer(connection); });
};

// A loopback port that nothing listens on.
// A failed call carries nothing of a reply, only the reason.
void expect_failed(const WebResult& result) {
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.body, "");
  EXPECT_EQ(result.headers, "");
  EXPECT_EQ(result.cookies, "");
  EXPECT_NE(result.error, "");
}

// Binds port 0 on loopback so the kernel picks a free port, reads the number back and closes
// without listening. Connecting there is then refused unless something else takes the port in
// between.
int refused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  // ntohs turns the network-order port into a host number.
  return ntohs(address.sin_port);
}

// --- The request as it goes out -------------------------------------------------------------

struct SentCase {
  const char* name;
  std::string method;
  std::string body;
  std::string extra_headers;
  std::string cookie_text;
  std::string expected_request_line;
  // Header lines that must appear exactly as written.
  std::vector<std::string> present_lines;
  // Header names, in any case, that must not appear at all.
  std::vector<std::string> absent_names;
  std::vector<std::string> single_names;  // header names that must appear exactly once
};

TEST(WebEngineRequest, SendsVerbHeadersAndBodyAsTheRulesSay) {
  RawServer server([](const RawRequest&, RawServer&) { return plain_reply("ok"); });
  WebEngine engine;
  const std::string url = server.url("/path/page?q=1&r=%20");
  const std::string referer = "Referer: " + url;
  const std::string user_agent = kUserAgentLine;
  const std::string accept = kAcceptLine;

  // Together the cases show several rules. The method goes out in the letter case given, and an
  // empty method means GET. Body headers appear only with a non-empty body ("a=1&b=%D6%D0" is 12
  // bytes). A header the caller gives, under any case of its name, replaces the default. Cookie
  // text of only spaces sends no Cookie line.
  const std::vector<SentCase> cases = {
      {"empty method is GET with every default",
       "",
       "",
       "",
       "",
       "GET /path/page?q=1&r=%20 HTTP/1.1",
       {accept, referer, "Accept-Language: zh-cn", user_agent},
       {"Content-Type", "Content-Length", "Cookie", "Expect", "Authorization"},
       {"Accept", "Referer", "Accept-Language", "User-Agent"}},
      {"lower-case get goes out as written",
       "get",
       "",
       "",
       "",
       "get /path/page?q=1&r=%20 HTTP/1.1",
       {accept},
       {"Content-Length"},
       {}},
      {"lower-case post with a body",
       "post",
       "a=1&b=%D6%D0",
       "",
       "",
       "post /path/page?q=1&r=%20 HTTP/1.1",
       {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 12", referer},
       {"Expect"},
       {"Content-Type", "Content-Length"}},
      {"POST with an empty body has neither body header",
       "Post",
       "",
       "",
       "",
       "Post /path/page?q=1&r=%20 HTTP/1.1",
       {referer},
       {"Content-Type", "Content-Length", "Transfer-Encoding", "Expect"},
       {}},
      {"a lower-case accept header suppresses the default Accept",
       "",
       "",
       "accept: text/plain\r\nX-Extra: 1\r\n",
       "",
       "GET /path/page?q=1&r=%20 HTTP/1.1",
       {"accept: text/plain", "X-Extra: 1", referer, "Accept-Language: zh-cn"},
       {},
       {"Accept"}},
      {"given Referer and Accept-Language win",
       "",
       "",
       "Referer: http://elsewhere/\r\nACCEPT-LANGUAGE: en\r\n",
       "",
       "GET /path/page?q=1&r=%20 HTTP/1.1",
       {"Referer: http://elsewhere/", "ACCEPT-LANGUAGE: en", accept},
       {},
       {"Referer", "Accept-Language"}},
      {"a given Content-Type keeps Content-Length",
       "POST",
       "<x/>",
       "Content-Type: text/xml\r\n",
       "",
       "POST /path/page?q=1&r=%20 HTTP/1.1",
       {"Content-Type: text/xml", "Content-Length: 4"},
       {},
       {"Content-Type", "Content-Length"}},
      {"cookie text goes out as written",
       "",
       "",
       "",
       "k=v; m=n",
       "GET /path/page?q=1&r=%20 HTTP/1.1",
       {"Cookie: k=v; m=n"},
       {},
       {"Cookie"}},
      {"a cookie text of spaces sends no Cookie",
       "",
       "",
       "",
       "   ",
       "GET /path/page?q=1&r=%20 HTTP/1.1",
       {},
       {"Cookie"},
       {}},
  };

  for (const SentCase& c : cases) {
    SCOPED_TRACE(c.name);
    WebRequest request;
    request.url = url;
    request.method = c.method;
    request.body = c.body;
    request.extra_headers = c.extra_headers;
    request.cookie_text = c.cookie_text;
    // Counting before the call lets each case check that exactly one new request arrived.
    const std::size_t before = server.request_count();
    // ASSERT ends the test here, since the checks below read the newest request and would
    // otherwise judge a stale one.
    ASSERT_EQ(engine.access(request).body, "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const RawRequest& sent = requests.back();
    EXPECT_EQ(sent.request_line(), c.expected_request_line);
    for (const auto& line : c.present_lines) EXPECT_TRUE(sent.has_line(line)) << line;
    for (const auto& name : c.absent_names) EXPECT_TRUE(sent.lines_named(name).empty()) << name;
    for (const auto& name : c.single_names) EXPECT_EQ(sent.lines_named(name).size(), 1u) << name;
    // The body arrives exactly as given, the empty one included.
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST(WebEngineRequest, SplitsHostPortAndObjectFromTheUrl) {
  RawServer server([](const RawRequest&, RawServer&) { return plain_reply("ok"); });
  WebEngine engine;
  const std::string port = std::to_string(server.port());
  struct UrlCase {
    std::string url;
    std::string request_line;
    std::string host_line;
  };
  // The host is lower-cased for the Host line, a URL without a scheme is taken as http, a missing
  // path becomes "/", and dot segments and slashes in the query are sent untouched.
  const std::vector<UrlCase> cases = {
      {"http://127.0.0.1:" + port, "GET / HTTP/1.1", "Host: 127.0.0.1:" + port},
      {"http://LOCALHOST:" + port, "GET / HTTP/1.1", "Host: localhost:" + port},
      {"127.0.0.1:" + port + "/a/../b?x=/y", "GET /a/../b?x=/y HTTP/1.1",
       "Host: 127.0.0.1:" + port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_EQ(engine.access({.url = c.url}).body, "ok");
    const RawRequest sent = server.requests().back();
    EXPECT_EQ(sent.request_line(), c.request_line);
    EXPECT_TRUE(sent.has_line(c.host_line));
    // The default Referer is the URL exactly as the caller wrote it, capitals and missing scheme
    // included.
    EXPECT_TRUE(sent.has_line("Referer: " + c.url));
  }
}

TEST(WebEngineRequest, UnsupportedMethodsFailWithoutSending) {
  RawServer server([](const RawRequest&, RawServer&) { return plain_reply("ok"); });
  WebEngine engine;
  // Each of these is refused: PUT, DELETE, HEAD, a leading space, an extra letter, and a zero in
  // place of O.
  for (const char* method : {"PUT", "DELETE", " GET", "GETS", "HEAD", "P0ST"}) {
    SCOPED_TRACE(method);
    const WebResult result = engine.access({.url = server.url("/x"), .method = method});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.body, "");
    EXPECT_EQ(result.cookies, "");
    EXPECT_NE(result.error, "");
  }
  // The one request the server saw is this GET, so none of the refused calls reached the wire.
  ASSERT_EQ(engine.access({.url = server.url("/after")}).body, "ok");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests().front().request_line(), "GET /after HTTP/1.1");
}

TEST(WebEngineRequest, UploadSendsEveryByteWithMultipartHeaders) {
  RawServer server([](const RawRequest&, RawServer&) { return plain_reply("stored"); });
  WebEngine engine;
  // Over a megabyte, where libcurl would otherwise ask for "100-continue" first.
  std::string picture;
  // 4400 rounds of all 256 byte values give 1,126,400 bytes; the five zero bytes at the end make
  // 1,126,405 bytes, with every value and NULs included.
  for (int round = 0; round < 4400; ++round) {
    for (int byte = 0; byte < 256; ++byte) picture.push_back(static_cast<char>(byte));
  }
  picture += std::string(5, '\0');

  struct UploadCase {
    const char* name;
    std::string body;
    std::string extra_headers;
    std::vector<std::string> present_lines;
    std::vector<std::string> absent_names;
  };
  const std::vector<UploadCase> cases = {
      {"zero bytes arrive whole",
       picture,
       "",
       {"Content-Type: multipart/form-data;boundary=0A1B2C3D4E5F0A1B2C3D4E5F",
        "Content-Length: " + std::to_string(picture.size())},
       {"Expect"}},
      {"a given Content-Type suppresses the multipart line",
       "abc",
       "content-type: application/octet-stream\r\n",
       {"content-type: application/octet-stream", "Content-Length: 3"},
       {}},
      {"an empty body has neither body header", "", "", {}, {"Content-Type", "Content-Length"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebRequest request;
    request.url = server.url("/cgi-bin/cface_upload");
    // A boundary makes the call a POST even though no method is set, as the request-line check
    // shows.
    request.multipart_boundary = "0A1B2C3D4E5F0A1B2C3D4E5F";
    request.body = c.body;
    request.extra_headers = c.extra_headers;
    ASSERT_EQ(engine.access(request).body, "stored");
    const RawRequest sent = server.requests().back();
    EXPECT_EQ(sent.request_line(), "POST /cgi-bin/cface_upload HTTP/1.1");
    // EXPECT_TRUE with == is used instead of EXPECT_EQ, so a mismatch prints only the size and not
    // a megabyte of bytes.
    EXPECT_TRUE(sent.body == c.body) << "body of " << sent.body.size() << " bytes";
    for (const auto& line : c.present_lines) EXPECT_TRUE(sent.has_line(line)) << line;
    for (const auto& name : c.absent_names) EXPECT_TRUE(sent.lines_named(name).empty()) << name;
    // There is exactly one Content-Type whenever there is a body, either the multipart one or the
    // caller's.
    EXPECT_EQ(sent.lines_named("Content-Type").size(), c.body.empty() ? 0u : 1u);
  }
}

TEST(WebEngineRequest, CredentialsAnswerTheServersChallenge) {
  // Without an Authorization line the server challenges with 401 and a Basic realm; with one it
  // lets the call in.
  RawServer server([](const RawRequest& request, RawServer&) {
    if (request.lines_named("Authorization").empty()) {
      return std::string(
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"robot\"\r\n"
          "Content-Length: 6\r\nConnection: close\r\n\r\ndenied");
    }
    return plain_reply("welcome");
  });
  WebEngine engine;
  struct CredentialCase {
    std::string user_name;
    std::string password;
    std::string body;
    std::string authorization;
  };
  // robot and secret must produce the Basic line shown. A name and password of only spaces count
  // as none, so no Authorization is sent and the 401's body "denied" is the result.
  const std::vector<CredentialCase> cases = {
      {"robot", "secret", "welcome", "Authorization: Basic cm9ib3Q6c2VjcmV0"},
      {"   ", "   ", "denied", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_name);
    EXPECT_EQ(
        engine
            .access(
                {.url = server.url("/private"), .user_name = c.user_name, .password = c.password})
            .body,
        c.body);
    const RawRequest last = server.requests().back();
    if (c.authorization.empty()) {
      EXPECT_TRUE(last.lines_named("Authorization").empty());
    } else {
      EXPECT_TRUE(last.has_line(c.authorization));
    }
  }
}

TEST(WebEngineRequest, ProxyComesOnlyFromTheRequest) {
  // An environment proxy that would refuse every connection must be ignored.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(refused_port());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(name, dead_proxy.c_str(), 1);
  }
  {
    RawServer origin([](const RawRequest&, RawServer&) { return plain_reply("direct"); });
    RawServer proxy([](const RawRequest& request, RawServer&) {
      if (request.request_line().starts_with("CONNECT ")) {
        return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      }
      return plain_reply("proxied");
    });
    WebEngine engine;
    EXPECT_EQ(engine.access({.url = origin.url("/a")}).body, "direct");
    // A proxy of only spaces counts as none.
    EXPECT_EQ(engine.access({.url = origin.url("/a"), .proxy = "    "}).body, "direct");

    const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
    // With a proxy, the plain http request goes to the proxy with the full URL in the request
    // line; the origin's count staying at 2 shows the call never went direct.
    EXPECT_EQ(
        engine.access({.url = "http://qq.example/channel/poll2", .proxy = proxy_address}).body,
        "proxied");
    const RawRequest sent = proxy.requests().back();
    EXPECT_EQ(sent.request_line(), "GET http://qq.example/channel/poll2 HTTP/1.1");
    EXPECT_TRUE(sent.has_line("Pragma: no-cache"));
    EXPECT_EQ(origin.request_count(), 2u);

    // An https URL tunnels to port 443 of its host (this proxy refuses the tunnel).
    EXPECT_EQ(engine.access({.url = "https://QQ.example/x", .proxy = proxy_address}).body, "");
    // The host is lower-cased and port 443 is added; the proxy's 403 to the tunnel leaves an empty
    // body.
    EXPECT_EQ(proxy.requests().back().request_line(), "CONNECT qq.example:443 HTTP/1.1");
  }
  // The variables are unset again after the servers' block, so later tests see no proxy variables.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
}

// --- Replies, cookies and redirects against cpp-httplib -------------------------------------

void add_routes(httplib::Server& server, TestHttpServer& self) {
  // The client's port: one value for every call that came over the same connection.
  server.Get("/port", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(std::to_string(request.remote_port), "text/plain");
  });
  server.Get("/echo-cookie", [](const httplib::Request& request, httplib::Response& response) {
    // Echoes the Cookie header the client sent, or an empty body when there is none.
    response.set_content(request.get_header_value("Cookie"), "text/plain");
  });
  server.Get("/set", [](const httplib::Request& request, httplib::Response& response) {
    // Each c parameter becomes its own Set-Cookie header; /set with none sets nothing.
    for (std::size_t i = 0; i < request.get_param_value_count("c"); ++i) {
      response.headers.emplace("Set-Cookie", request.get_param_value("c", i));
    }
    response.set_content("set", "text/plain");
  });
  server.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    // The status comes from the path, and the body names it so the reply can be told apart.
    response.status = std::stoi(request.matches[1]);
    response.set_content("status body " + std::string(request.matches[1]), "text/plain");
  });
  auto redirect = [&self](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    const std::string host = request.has_param("to") ? request.get_param_value("to") : "127.0.0.1";
    response.set_header("Location",
                        request.has_param("relative") ? "/final" : self.url("/final", host));
    response.headers.emplace("Set-Cookie", "hop=1; path=/");
    response.set_content("redirect body", "text/plain");
  };
  server.Get(R"(/redirect/(\d+))", redirect);
  server.Post(R"(/redirect/(\d+))", redirect);
  auto final_page = [](const httplib::Request& request, httplib::Response& response) {
    response.set_header("X-Final", "yes");
    response.headers.emplace("Set-Cookie", "done=2; path=/");
    // The body reports the method, body and Cookie header that reached the final page, for example
    // "POST [x=1] cookie [hop=1]".
    response.set_content(request.method + " [" + request.body + "] cookie [" +
                             request.get_header_value("Cookie") + "]",
                         "text/plain");
  };
  server.Get("/final", final_page);
  server.Post("/final", final_page);
  server.Get(R"(/n/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("n" + std::string(request.matches[1]), "text/plain");
  });
  // n bytes, with a Content-Length ("/big/n") or in chunks of unannounced length ("/chunked/n").
  server.Get(R"(/big/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    // A reply of n 'b' bytes with a Content-Length.
    response.set_content(std::string(std::stoul(request.matches[1]), 'b'), "text/plain");
  });
  server.Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const std::size_t total = std::stoul(request.matches[1]);
    // No length is announced. The provider is called with the bytes sent so far and writes up to
    // 16384 at a time, so 200000 goes out as 12 full chunks and one of 3392 bytes.
    response.set_chunked_content_provider(
        "text/plain", [total](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= total) {
            sink.done();
            return true;
          }
          const std::string piece(std::min<std::size_t>(16384, total - offset), 'c');
          return sink.write(piece.data(), piece.size());
        });
  });
  const auto hold = [&self](const httplib::Request&, httplib::Response& response) {
    // holding rises before the wait, so a caller that sees it rise knows its request is in the
    // handler. Once the gate is open, every later /hold answers "late" at once.
    ++self.holding;
    self.hold().wait();
    response.set_content("late", "text/plain");
  };
  server.Get("/hold", hold);
  server.Post("/hold", hold);
}

class WebEngineReplyTest : public ::testing::Test {
 protected:
  // Builds /set?c=...&c=... with each cookie escaped; an empty list gives a /set that sets no
  // cookies.
  std::string set_url(const std::vector<std::string>& cookies,
                      std::string_view host = "127.0.0.1") const {
    std::string path = "/set?";
    for (const auto& cookie : cookies) path += "c=" + percent_escape(cookie) + "&";
    return server_.url(path, host);
  }

  // server_ comes before engine_, so the server is built first and destroyed last.
  TestHttpServer server_{add_routes};
  WebEngine engine_;
};

// The store sends cookies in an order of its own; compare them as a set.
std::vector<std::string> sorted_cookies(std::string_view header) {
  // Splits on "; " and sorts, so "t=1; s=1" and "s=1; t=1" both give {"s=1", "t=1"}; an empty
  // header gives no entries.
  std::vector<std::string> cookies;
  while (!header.empty()) {
    const std::size_t end = header.find("; ");
    cookies.emplace_back(header.substr(0, end));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 2);
  }
  std::sort(cookies.begin(), cookies.end());
  return cookies;
}

struct CookieStep {
  const char* name;
  std::string host;
  std::vector<std::string> set_cookies;  // empty: read back what the server receives
  std::string cookie_text;
  // When set, the store's cookies go out along with cookie_text and the reply's cookies are
  // recorded, instead of both bypassing the store.
  bool share_received_cookies = false;
  std::string expected_cookie_header;
};

TEST_F(WebEngineReplyTest, CookieStoreCarriesCookiesToTheSameHostOnly) {
  // The steps run in order on one engine and build on each other. A stored cookie is replaced by a
  // new value, dropped by a past expiry or Max-Age=0, and kept per host. Cookie text skips the
  // store in both directions unless sharing is on; with sharing, both are sent and the reply's
  // cookies are stored.
  const std::vector<CookieStep> steps = {
      {"a reply sets a cookie", "127.0.0.1", {"s=1; path=/", "t=1"}, "", false, ""},
      {"the next request to that host sends it", "127.0.0.1", {}, "", false, "s=1; t=1"},
      {"another host gets nothing", "localhost", {}, "", false, ""},
      {"a cookie set again is replaced", "127.0.0.1", {"s=2; path=/"}, "", false, ""},
      {"replaced value travels", "127.0.0.1", {}, "", false, "s=2; t=1"},
      {"an expired cookie is removed",
       "127.0.0.1",
       {"t=gone; path=/; expires=Thu, 01 Jan 1970 00:00:10 GMT"},
       "",
       false,
       ""},
      {"only the live cookie remains", "127.0.0.1", {}, "", false, "s=2"},
      {"max-age zero removes too", "127.0.0.1", {"s=x; Max-Age=0"}, "", false, ""},
      {"nothing left", "127.0.0.1", {}, "", false, ""},
      {"store refilled", "127.0.0.1", {"s=3"}, "", false, ""},
      {"cookie text bypasses the store on sending", "127.0.0.1", {}, "k=9", false, "k=9"},
      {"cookie text bypasses the store on receiving", "127.0.0.1", {"u=1"}, "k=9", false, ""},
      {"the bypassed cookie was not recorded", "127.0.0.1", {}, "", false, "s=3"},
      {"sharing keeps the store with cookie text", "127.0.0.1", {}, "k=9", true, "s=3; k=9"},
      {"sharing records what the reply sets", "127.0.0.1", {"v=5"}, "k=9", true, ""},
      {"the shared cookie travels", "127.0.0.1", {}, "", false, "s=3; v=5"},
  };
  for (const CookieStep& step : steps) {
    SCOPED_TRACE(step.name);
    WebRequest request;
    request.url = step.set_cookies.empty() ? server_.url("/echo-cookie", step.host)
                                           : set_url(step.set_cookies, step.host);
    request.cookie_text = step.cookie_text;
    request.share_received_cookies = step.share_received_cookies;
    const std::string body = engine_.access(request).body;
    if (step.set_cookies.empty()) {
      // The comparison ignores order, since the store picks its own.
      EXPECT_EQ(sorted_cookies(body), sorted_cookies(step.expected_cookie_header));
    } else {
      EXPECT_EQ(body, "set");
    }
  }
}

TEST_F(WebEngineReplyTest, SharingFilesTheFinalReplysCookiesUnderTheRequestHost) {
  // The request goes to 127.0.0.1 and is redirected to localhost, whose reply sets done=2.
  const std::string url = server_.url("/redirect/302?to=localhost");
  for (bool share : {false, true}) {
    SCOPED_TRACE(share);
    WebEngine engine;
    EXPECT_EQ(engine.access({.url = url, .share_received_cookies = share}).body,
              "GET [] cookie []");
    // done=2 lands under localhost either way.
    EXPECT_EQ(engine.access({.url = server_.url("/echo-cookie", "localhost")}).body, "done=2");
    const std::string original_host = engine.access({.url = server_.url("/echo-cookie")}).body;
    EXPECT_NE(original_host.find("hop=1"), std::string::npos);
    EXPECT_EQ(original_host.find("done=2") != std::string::npos, share) << original_host;
  }
}

TEST_F(WebEngineReplyTest, ReceivedCookiesListOnlyValuesFollowedBySemicolons) {
  std::vector<std::string> many;
  std::string many_expected;
  for (int i = 0; i < 45; ++i) {  // libcurl keeps at most 50 cookies of one reply
    many.push_back("session_cookie_" + std::to_string(i) + "=" + std::string(40, 'v') + "; path=/");
    // Each Set-Cookie line runs to about 80 bytes, so 45 of them make a header block of about 3600
    // bytes.
    many_expected += (i ? "; " : "") + std::string("session_cookie_") + std::to_string(i) + "=" +
                     std::string(40, 'v');
  }
  struct ReceivedCase {
    const char* name;
    std::vector<std::string> set_cookies;
    std::string expected;
  };
  // result.cookies joins, in header order and with "; ", the name=value of each Set-Cookie whose
  // value is non-empty and followed by ';'. So "c=3" with nothing after it is left out, as is
  // "b=". Inner '=' signs stay, and attributes are dropped.
  const std::vector<ReceivedCase> cases = {
      {"empty value and no attribute are skipped", {"a=1; path=/", "b=; path=/", "c=3"}, "a=1"},
      {"header order and inner equals signs kept",
       {"ptwebqq=ab=cd; path=/", "skey=@x1; domain=127.0.0.1"},
       "ptwebqq=ab=cd; skey=@x1"},
      {"no cookies", {}, ""},
      {"a header block far beyond 2048 bytes loses nothing", many, many_expected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WebResult result = engine_.access({.url = set_url(c.set_cookies)});
    EXPECT_EQ(result.cookies, c.expected);
    // The raw header block is reported even when no cookie is.
    EXPECT_GT(result.headers.size(), 0u);
  }
  // Every one of the many cookies also went into the store.
  const std::string sent = engine_.access({.url = server_.url("/echo-cookie")}).body;
  EXPECT_NE(sent.find("session_cookie_0="), std::string::npos);
  EXPECT_NE(sent.find("session_cookie_44="), std::string::npos);
}

struct RedirectCase {
  const char* name;
  std::string method;
  std::string body;
  int status;
  bool relative;
  std::string expected_body;
};

TEST_F(WebEngineReplyTest, RedirectsAreFollowedLikeABrowser) {
  // 301, 302 and 303 turn a POST into a GET and drop its body; 307 and 308 keep both. Every case
  // follows to a 200 at /final carrying hop=1 from the redirect reply.
  const std::vector<RedirectCase> cases = {
      {"GET through 302", "", "", 302, false, "GET [] cookie [hop=1]"},
      {"relative Location", "GET", "", 301, true, "GET [] cookie [hop=1]"},
      {"POST through 301 becomes GET", "POST", "x=1", 301, false, "GET [] cookie [hop=1]"},
      {"POST through 302 becomes GET", "POST", "x=1", 302, false, "GET [] cookie [hop=1]"},
      {"POST through 303 becomes GET", "POST", "x=1", 303, false, "GET [] cookie [hop=1]"},
      {"POST through 307 stays POST", "POST", "x=1", 307, false, "POST [x=1] cookie [hop=1]"},
      {"POST through 308 stays POST", "POST", "x=1", 308, false, "POST [x=1] cookie [hop=1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebEngine engine;  // a fresh cookie store for every case
    std::string url = server_.url("/redirect/" + std::to_string(c.status));
    if (c.relative) url += "?relative=1";
    const WebResult result = engine.access({.url = url, .method = c.method, .body = c.body});
    EXPECT_EQ(result.body, c.expected_body);
    EXPECT_EQ(result.status, 200);
    // The result describes only the final reply: its status line and headers, no Location, and its
    // own cookie done=2, not hop=1.
    const std::string& headers = result.headers;
    const std::string& received = result.cookies;
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
    EXPECT_NE(headers.find("X-Final: yes\r\n"), std::string::npos);
    EXPECT_EQ(headers.find("Location"), std::string::npos);
    EXPECT_EQ(received, "done=2");
  }
}

TEST_F(WebEngineReplyTest, LowerCasePostRedirectedBy302ArrivesAsGet) {
  const std::string target = server_.url("/final");
  // A raw first hop shows the request line exactly as sent.
  RawServer first([&target](const RawRequest&, RawServer&) {
    return "HTTP/1.1 302 Found\r\nLocation: " + target +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  EXPECT_EQ(engine_.access({.url = first.url("/start"), .method = "post", .body = "x=1"}).body,
            "GET [] cookie []");
  // The first request kept the lower-case "post", yet the follow-up arrives as a GET without the
  // body.
  EXPECT_EQ(first.requests().front().request_line(), "post /start HTTP/1.1");
}

TEST_F(WebEngineReplyTest, ErrorStatusBodiesReturnForAccessButNotForTheFileReader) {
  struct StatusCase {
    int status;
    std::string access_body;
    std::string file_body;
  };
  // access returns the body whatever the status; read_file returns it only for 200.
  const std::vector<StatusCase> cases = {
      {200, "status body 200", "status body 200"},
      {404, "status body 404", ""},
      {500, "status body 500", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string url = server_.url("/status/" + std::to_string(c.status));
    EXPECT_EQ(engine_.access({.url = url}).body, c.access_body);
    EXPECT_EQ(engine_.read_file(url, 5), c.file_body);
  }
}

TEST_F(WebEngineReplyTest, AReplyOverItsLimitFailsTheCall) {
  struct LimitCase {
    std::string path;
    std::size_t limit;
    std::size_t expected_size;
  };
  // A limit of 0 means none. A limit equal to the size passes, and one byte less fails with an
  // empty body. A chunked reply with no announced length is held to the limit as well.
  const std::vector<LimitCase> cases = {
      {"/big/200000", 0, 200000},          {"/big/200000", 200000, 200000},
      {"/big/200000", 199999, 0},          {"/chunked/200000", 0, 200000},
      {"/chunked/200000", 200000, 200000}, {"/chunked/200000", 100000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    EXPECT_EQ(engine_.access({.url = server_.url(c.path), .max_reply_bytes = c.limit}).body.size(),
              c.expected_size);
  }
}

TEST(WebEngineFileReader, SendsAPlainHttp10GetWithStoreCookies) {
  // The first call's reply leaves verifysession=abc in the store, and the image request must carry
  // it.
  RawServer server([](const RawRequest& request, RawServer&) {
    if (request.request_line().starts_with("GET /login")) {
      return plain_reply("in", "Set-Cookie: verifysession=abc; path=/\r\n");
    }
    // The explicit length of 8 keeps the NUL byte, which a C-string constructor would cut off.
    return plain_reply(std::string("GIF89a\0\x01", 8), "Content-Type: image/gif\r\n");
  });
  WebEngine engine;
  ASSERT_EQ(engine.access({.url = server.url("/login")}).body, "in");
  EXPECT_EQ(engine.read_file(server.url("/getimage?uin=1"), 5), std::string("GIF89a\0\x01", 8));
  const RawRequest sent = server.requests().back();
  EXPECT_EQ(sent.request_line(), "GET /getimage?uin=1 HTTP/1.0");
  EXPECT_TRUE(sent.lines_named("Referer").empty());
  EXPECT_TRUE(sent.has_line("Cookie: verifysession=abc"));
  EXPECT_TRUE(sent.has_line("Accept: */*"));
}

// --- Failures -------------------------------------------------------------------------------

struct BrokenCase {
  const char* name;
  RawServer::Responder responder;
};

TEST(WebEngineFailure, TransportErrorsFailWithAReasonAndNothingElse) {
  // Each responder breaks the reply in a different way: 10 of 100 announced bytes, nothing at all,
  // a chunked body without its final chunk, and text that is no status line. Even the Set-Cookie
  // of a cut reply must not show up in the result.
  const std::vector<BrokenCase> cases = {
      {"body cut short",
       [](const RawRequest&, RawServer&) {
         return std::string(
             "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nContent-Length: 100\r\n\r\n0123456789");
       }},
      {"connection closed without a reply",
       [](const RawRequest&, RawServer&) { return std::string(); }},
      {"chunked body broken off",
       [](const RawRequest&, RawServer&) {
         return std::string(
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: a=1; path=/\r\n\r\n"
             "5\r\nhello\r\n");
       }},
      {"not HTTP at all", [](const RawRequest&, RawServer&) { return std::string("garbage"); }},
  };
  WebEngine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh server, but the engine is shared, so a failed call must leave it
    // usable.
    RawServer server(c.responder);
    expect_failed(engine.access({.url = server.url("/x")}));
    EXPECT_EQ(engine.read_file(server.url("/x"), 5), "");
  }

  const std::string refused = "http://127.0.0.1:" + std::to_string(refused_port()) + "/x";
  expect_failed(engine.access({.url = refused}));
  // The multipart path fails in the same way.
  expect_failed(engine.access({.url = refused, .body = "b", .multipart_boundary = "B0"}));
  EXPECT_EQ(engine.read_file(refused, 5), "");
}

TEST(WebEngineFailure, SilentServerTimesOutAndItsLateReplyIsDropped) {
  // The responder blocks until it is released, so the client's one-second time-out runs out first.
  RawServer server([](const RawRequest&, RawServer& self) {
    self.wait_released();
    return plain_reply("too late", "Set-Cookie: late=1; path=/\r\n");
  });
  WebEngine engine;
  const auto started = std::chrono::steady_clock::now();
  expect_failed(engine.access({.url = server.url("/poll"), .timeout_seconds = 1}));
  // The failure must not come early: at least the full second passes.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  server.release();  // the server answers now, to a call nobody waits for

  // With the gate open, this call's responder answers at once with the same text and cookie, and
  // the engine reports them as this call's result.
  const WebResult next = engine.access({.url = server.url("/next")});
  EXPECT_EQ(next.body, "too late");
  EXPECT_EQ(next.cookies, "late=1");
}

TEST(WebEngineFailure, DestroyingTheEngineReleasesAWaitingCaller) {
  // The responder holds the connection open without answering until the server is destroyed.
  RawServer server([](const RawRequest&, RawServer& self) {
    self.wait_released();
    return std::string();
  });
  auto engine = std::make_unique<WebEngine>();
  // "unset" shows whether the call returned at all; it must come back with an empty body.
  std::string body = "unset";
  std::thread caller([&] { body = engine->access({.url = server.url("/poll")}).body; });
  // The engine is destroyed only once the request has reached the server, so the caller is really
  // waiting.
  ASSERT_TRUE(eventually([&] { return server.request_count() == 1; }));
  engine.reset();
  // The caller can finish only because destroying the engine ended its call; the server has still
  // not answered.
  caller.join();
  EXPECT_EQ(body, "");
}

// --- Concurrency ----------------------------------------------------------------------------

TEST_F(WebEngineReplyTest, CallsFromManyThreadsRunTogether) {
  // 8 threads of 25 calls give 200 calls, each with its own number t * 1000 + i. Thread 3's eighth
  // call asks for /n/3007, so any reply handed to the wrong caller is counted.
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const int n = t * 1000 + i;
        if (engine_.access({.url = server_.url("/n/" + std::to_string(n))}).body !=
            "n" + std::to_string(n)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(WebEngineReplyTest, RaisedAbortSignalFailsAHeldCall) {
  struct AbortCase {
    const char* name;
    bool raise_before_call;
    std::string multipart_boundary;
  };
  // The signal comes in three ways: raised while the server holds a GET, raised before the call
  // starts, and raised while the server holds a multipart upload.
  const std::vector<AbortCase> cases = {
      {"raised while the server holds the call", false, ""},
      {"raised before the call", true, ""},
      {"raised while the server holds an upload", false, "B0"},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    AbortSignal abort;
    if (c.raise_before_call) abort.raise();
    // holding is cumulative, because held handlers stay blocked unless a failing case opened the
    // gate; each case therefore waits for one more than before.
    const int held_before = server_.holding.load();
    static const std::string kOnePartForm =
        "--B0\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--B0--\r\n";
    // A promise lets the caller be waited for with a limit of its own, instead of joining a thread
    // that might hang.
    std::promise<WebResult> result;
    std::future<WebResult> returned = result.get_future();
    std::thread caller([&] {
      result.set_value(engine_.access({.url = server_.url("/hold"),
                                       .body = c.multipart_boundary.empty() ? "" : kOnePartForm,
                                       .multipart_boundary = c.multipart_boundary,
                                       .timeout_seconds = 60,
                                       .abort_signal = &abort}));
    });
    if (!c.raise_before_call) {
      EXPECT_TRUE(eventually([&] { return server_.holding.load() == held_before + 1; }));
      abort.raise();
    }
    // Well inside the call's own 60 s time-out.
    const bool in_time = returned.wait_for(20s) == std::future_status::ready;
    if (!in_time) server_.hold().open();  // lets a failing case end instead of hanging
    caller.join();
    EXPECT_TRUE(in_time);
    // An aborted call fails like any other failed call: no status, body, headers or cookies, only
    // a reason.
    if (in_time) expect_failed(returned.get());
  }
  // A signal that is never raised changes nothing.
  AbortSignal quiet;
  EXPECT_EQ(engine_.access({.url = server_.url("/n/3"), .abort_signal = &quiet}).body, "n3");
}

TEST_F(WebEngineReplyTest, ConnectionsStayOpenButNotOnesWhoseCallWasGivenUp) {
  // /port reports the client's source port, so the same value on five calls means one connection
  // was kept.
  const std::string first_port = engine_.access({.url = server_.url("/port")}).body;
  ASSERT_NE(first_port, "");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(engine_.access({.url = server_.url("/port")}).body, first_port) << "call " << i;
  }

  // The server answers the timed-out call only after it was given up; that late reply must
  // not be taken for the answer of the next call over the same connection.
  expect_failed(engine_.access({.url = server_.url("/hold"), .timeout_seconds = 1}));
  server_.hold().open();
  const std::string next_port = engine_.access({.url = server_.url("/port")}).body;
  EXPECT_NE(next_port, "late");
  // A different source port shows that the connection of the given-up call was closed rather than
  // reused.
  EXPECT_NE(next_port, first_port);
  // Calls work normally afterwards.
  EXPECT_EQ(engine_.access({.url = server_.url("/n/4")}).body, "n4");
}

TEST_F(WebEngineReplyTest, CallsInFlightTogetherShareOneCookieStore) {
  std::vector<std::thread> held;
  // Each use starts a /hold call on its own thread and waits until the server holds it, tying up
  // one more connection.
  auto hold_one_more = [&] {
    const int before = server_.holding.load();
    held.emplace_back([&] { engine_.access({.url = server_.url("/hold"), .timeout_seconds = 60}); });
    ASSERT_TRUE(eventually([&] { return server_.holding.load() == before + 1; }));
  };
  hold_one_more();
  // The cookie comes over another connection while the first held call is still open.
  EXPECT_EQ(engine_.access({.url = set_url({"c=1; path=/"})}).body, "set");
  hold_one_more();  // busy now too, whatever carried the cookie
  // A third call at once, with both earlier calls still in flight, sends what the store holds.
  EXPECT_EQ(engine_.access({.url = server_.url("/echo-cookie")}).body, "c=1");
  // Opening the gate lets both held calls finish before their threads are joined.
  server_.hold().open();
  for (std::thread& thread : held) thread.join();
}

TEST_F(WebEngineReplyTest, AHangingCallDoesNotHoldUpOthers) {
  std::string held;
  std::thread slow(
      [&] { held = engine_.access({.url = server_.url("/hold"), .timeout_seconds = 60}).body; });
  // The slow call must be held by the server before the next one starts.
  ASSERT_TRUE(eventually([&] { return server_.holding.load() == 1; }));
  // Were calls serialised, this one would wait behind the held call, which is released
  // only after it returns.
  EXPECT_EQ(engine_.access({.url = server_.url("/n/7")}).body, "n7");
  server_.hold().open();
  slow.join();
  // The held call still gets its own reply once it is released.
  EXPECT_EQ(held, "late");
}

}  // namespace
}  // namespace novrel
