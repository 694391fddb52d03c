// qqsim::Simulator: construction and reset, request records, faults, route registration.
#include "simulator_internal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qqsim {
namespace {

// requests_ keeps at most this many records; older ones are dropped from the front while ids keep
// counting.
constexpr std::size_t kMaxRequestsKept = 200000;
constexpr std::size_t kDefaultUpdateSize = 3 * 1024 * 1024;
// 64 MB; set_payload_max_length in install uses the same limit.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

enum class BodyRead { complete, too_large, broken };

// Every POST reads its own body: cpp-httplib's reader refuses URL-encoded bodies over 8 KB, and
// waits for the end of the connection when a POST carries neither a length nor chunks (an
// HTTP/1.1 request like that has no body).
BodyRead read_body(httplib::Request& req, const httplib::ContentReader& reader) {
  std::string coding = req.get_header_value("Transfer-Encoding");
  std::transform(coding.begin(), coding.end(), coding.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool chunked = coding.find("chunked") != std::string::npos;
  // Without chunks or a Content-Length the POST has no body, so an empty body counts as complete
  // and the reader is never called.
  if (!chunked && !req.has_header("Content-Length")) return BodyRead::complete;
  if (!chunked && req.get_header_value<std::uint64_t>("Content-Length") > kMaxBodyBytes) {
    // A declared length over the limit is drained through a receiver that discards every piece,
    // and the request is answered 413.
    reader([](const char*, std::size_t) { return true; });  // cpp-httplib skips the body
    return BodyRead::too_large;
  }
  std::size_t total = 0;
  bool too_large = false;
  // Adds each piece to the running total; once the limit is passed, too_large stays set and every
  // later piece is refused, which makes the reader stop.
  auto fits = [&](std::size_t n) {
    total += n;
    too_large = too_large || total > kMaxBodyBytes;
    return !too_large;
  };
  bool read = false;
  if (req.is_multipart_form_data()) {
    // The part iterator starts at end(), so data arriving before any part header is refused and
    // the read counts as broken.
    httplib::MultipartFormDataMap::iterator part = req.files.end();
    read = reader(
        [&](const httplib::MultipartFormData& header) {
          // files is a multimap, so repeated part names each get their own entry; the data that
          // follows is appended to the part just added.
          part = req.files.emplace(header.name, header);
          return true;
        },
        [&](const char* data, std::size_t n) {
          if (!fits(n) || part == req.files.end()) return false;
          part->second.content.append(data, n);
          return true;
        });
  } else {
    read = reader([&](const char* data, std::size_t n) {
      if (!fits(n)) return false;
      req.body.append(data, n);
      return true;
    });
  }
  // Checked before the reader's result, because a refused oversized piece also makes the reader
  // return false.
  if (too_large) return BodyRead::too_large;
  return read ? BodyRead::complete : BodyRead::broken;
}

}  // namespace

Simulator::Simulator(World world, SimOptions options)
    : options_(options), initial_(std::move(world)) {
  // The lock is held while the state is set up, so a chatter thread started below waits for it
  // before it can see any of that state.
  std::lock_guard lock(mutex_);
  reset_locked();
  update_version_ = "V2.0";
  // A fixed 3 MB file built from a fixed seed, so every run serves the same update bytes.
  update_file_ = pseudo_random_bytes(kDefaultUpdateSize, 20260101);
  if (options_.chatter) chatter_thread_ = std::thread([this] { chatter_loop(); });
}

Simulator::~Simulator() {
  // stop() has to come first: it wakes the chatter loop, which the join then waits for.
  stop();
  if (chatter_thread_.joinable()) chatter_thread_.join();
}

void Simulator::stop() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so that a waiter testing its predicate cannot miss the
    // notify that follows.
    stopping_ = true;
  }
  poll_wake_.notify_all();
  chatter_wake_.notify_all();
}

void Simulator::reset_locked() {
  // Puts back the world given at construction and ends any login or session. next_msg_id_ is not
  // reset, so message ids keep rising across resets.
  world_ = initial_;
  needs_picture_code_ = world_.needs_picture_code;
  check_code_.clear();
  check_token_.clear();
  picture_code_.clear();
  password_ok_ = false;
  ptwebqq_.clear();
  signed_in_ = false;
  dropped_psessionid_.clear();
  dropped_vfwebqq_.clear();
  dropped_retcode_ = 121;
  expired_ptwebqq_.clear();
  clientid_.clear();
  psessionid_.clear();
  vfwebqq_.clear();
  status_ = "offline";
  signature_ = world_.account.signature;
  // Bumping both counters lets held polls and delay faults that saw the old values notice the
  // reset and return.
  ++session_epoch_;
  ++reset_count_;
  events_.clear();
  raw_polls_.clear();
  repeats_.clear();
  sent_ = nlohmann::json::array();
  requests_.clear();
  requests_dropped_ = 0;
  join_answers_ = nlohmann::json::array();
  kicks_ = nlohmann::json::array();
  faults_.clear();
  gface_key_.clear();
  gface_sig_.clear();
  session_sigs_.clear();
  strangers_.clear();
  chatter_step_ = 0;
  // The listener is told while the lock is still held, as WorldListener expects.
  if (listener_) listener_->world_reset_locked();
  poll_wake_.notify_all();
}

void Simulator::attach_listener(WorldListener* listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
}

// ---------------------------------------------------------------------------------------------
// Plumbing

std::size_t Simulator::record_request(const httplib::Request& req) {
  // The record is built before the lock is taken. Multipart parts are listed by name, file name,
  // type and size only, never their bytes.
  nlohmann::json entry;
  entry["method"] = req.method;
  entry["path"] = req.path;
  entry["query"] = raw_query(req);
  entry["body"] = req.body;
  if (req.is_multipart_form_data()) {
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& [name, part] : req.files)
      parts.push_back({{"name", name},
                       {"filename", part.filename},
                       {"content_type", part.content_type},
                       {"size", part.content.size()}});
    entry["parts"] = parts;
  }
  // Left null here; set_violation fills it in once the handler has finished.
  entry["violation"] = nullptr;
  std::lock_guard lock(mutex_);
  return record_entry_locked(std::move(entry));
}

std::size_t Simulator::record_entry_locked(nlohmann::json entry) {
  // The id is the number of records ever kept. For example, with 200000 kept and none dropped, the
  // new record gets id 200000; the oldest is then popped and requests_dropped_ becomes 1, so the
  // return value is also 1 + 200000 - 1 = 200000.
  entry["id"] = requests_dropped_ + requests_.size();
  requests_.push_back(std::move(entry));
  if (requests_.size() > kMaxRequestsKept) {
    requests_.pop_front();
    ++requests_dropped_;
  }
  return requests_dropped_ + requests_.size() - 1;
}

void Simulator::set_violation(std::size_t id, const std::string& reason) {
  std::lock_guard lock(mutex_);
  // Ids already trimmed from the front, or not yet issued, are ignored.
  if (id < requests_dropped_ || id - requests_dropped_ >= requests_.size()) return;
  requests_[id - requests_dropped_]["violation"] = reason;
}

bool Simulator::apply_fault(const httplib::Request& req, httplib::Response& res, Call&) {
  Fault fault;
  std::string account_qq;
  {
    std::lock_guard lock(mutex_);
    account_qq = world_.account.qq;
    auto it = faults_.find(req.path);
    // A fault for the exact path takes precedence over the "*" fault.
    if (it == faults_.end()) it = faults_.find("*");  // a fault for every protocol path
    if (it == faults_.end() || it->second.count <= 0) return false;
    fault = it->second;
    // Each request uses up one count, and the fault is erased once its count reaches zero.
    if (--it->second.count <= 0) faults_.erase(it);
  }
  if (fault.mode == "delay") {
    // Cut short by a reset or the simulator's stop, so that a long delay never holds either.
    std::unique_lock lock(mutex_);
    // The reset count is taken here so that the wait ends early if it changes.
    const std::uint64_t epoch = reset_count_;
    poll_wake_.wait_for(lock, std::chrono::milliseconds(fault.delay_ms),
                        [&] { return stopping_ || reset_count_ != epoch; });
    // A delay only holds the request back; returning false lets the real handler answer
    // afterwards.
    return false;
  }
  if (fault.mode == "empty") {
    res.set_content("", "text/plain");
  } else if (fault.mode == "garbage") {
    res.set_content(std::string("<html>\x01\xfe garbage ") + random_hex(16) + " }{][\"",
                    "text/html");
  } else if (fault.mode == "status500") {
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain");
  } else if (fault.mode == "close") {
    // Promise a body and then drop the connection without sending it.
    res.set_content_provider(64, "text/plain",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else if (fault.mode == "retcode") {
    // Login and check replies are JavaScript calls, so their retcode faults imitate that form;
    // every other path gets a JSON retcode.
    if (req.path == "/login") {
      res.set_content("ptuiCB('" + std::to_string(fault.retcode) +
                          "','0','','0','登录失败，请稍后再试。', '" + account_qq + "');",
                      "application/x-javascript; charset=utf-8");
    } else if (req.path == "/check") {
      res.set_content("ptui_checkVC('" + std::to_string(fault.retcode) + "','','');",
                      "application/x-javascript");
    } else {
      ojson body;
      body["retcode"] = fault.retcode;
      if (fault.retcode == 116) {
        // The poll's 116 hands out a new ptwebqq; from now on only that one opens the channel.
        body["p"] = random_hex(48);
        if (req.path == "/channel/poll2") {
          std::lock_guard lock(mutex_);
          // The new ptwebqq is adopted only after a password was accepted and only on the poll
          // path; other paths just receive a random one.
          if (password_ok_) ptwebqq_ = body["p"].get<std::string>();
        }
      }
      else if (fault.retcode == 121)
        body["t"] = "0";
      else
        body["errmsg"] = "";
      reply_json(res, body);
    }
  }
  // true means the fault has answered, so route's wrapper skips the real handler.
  return true;
}

void Simulator::route(httplib::Server& server, const char* method, const std::string& path,
                      Handler handler) {
  // For each protocol request the wrapper records it, gives a fault the first chance to answer,
  // runs the handler, and then writes any violations, after the handler has released the lock.
  auto wrapped = [this, handler](const httplib::Request& req, httplib::Response& res) {
    Call call;
    call.request_id = record_request(req);
    try {
      if (!apply_fault(req, res, call)) handler(req, res, call);
    } catch (const std::exception& e) {
      call.violate(std::string("request could not be handled: ") + e.what());
      // An exception from a handler is flagged on the call and answered with retcode 100.
      reply_retcode(res, 100);
    }
    if (!call.violation.empty()) set_violation(call.request_id, call.violation);
  };
  if (std::string(method) == "GET") {
    server.Get(path, wrapped);
    // GET routes are also kept by path so that install's error handler can run them for requests
    // it rescues.
    get_routes_[path] = wrapped;
  } else {
    post(server, path, wrapped);
  }
}

void Simulator::post(httplib::Server& server, const std::string& path,
                     std::function<void(const httplib::Request&, httplib::Response&)> handler) {
  server.Post(path, [this, handler](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    // A copy is made because read_body writes the body and parts into the request.
    httplib::Request full = req;
    const BodyRead read = read_body(full, reader);
    if (read == BodyRead::complete) return handler(full, res);
    // The partial body and parts are dropped before the request is recorded, so the record shows
    // only why it failed.
    full.body.clear();
    full.files.clear();
    const std::string why = read == BodyRead::too_large
                                ? "request body larger than " +
                                      std::to_string(kMaxBodyBytes >> 20) + " MB"
                                : "request body could not be read";
    set_violation(record_request(full), why);
    res.status = read == BodyRead::too_large ? 413 : 400;
    // The connection is closed because part of the body may still be unread on it.
    res.set_header("Connection", "close");
    res.set_content(why + "\n", "text/plain");
  });
}

void Simulator::control(httplib::Server& server, const char* method, const std::string& path,
                        std::function<void(const httplib::Request&, httplib::Response&)> handler) {
  // Control routes are neither recorded nor subject to faults; a thrown exception becomes a 400
  // with its message.
  auto wrapped = [handler](const httplib::Request& req, httplib::Response& res) {
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(std::string("bad control request: ") + e.what() + "\n", "text/plain");
    }
  };
  if (std::string(method) == "GET")
    server.Get(path, wrapped);
  else
    post(server, path, wrapped);
}

// Service API, face and web client requests carry the session's vfwebqq.
bool Simulator::vfwebqq_ok_locked(const std::string& vfwebqq, Call& call) {
  // An empty vfwebqq_ means no channel login has happened since the last reset or drop.
  if (vfwebqq_.empty()) {
    call.violate("vfwebqq used before a channel login");
    return false;
  }
  if (vfwebqq != vfwebqq_) {
    // The token of a session the server ended is refused, but the client did nothing wrong.
    if (vfwebqq.empty() || vfwebqq != dropped_vfwebqq_) {
      call.violate("vfwebqq does not match the session");
    }
    return false;
  }
  return true;
}

Simulator::Handler Simulator::handler_for(HandlerMethod method) {
  // Binds a handle_* member function to this so that route() can treat it as a plain Handler.
  return [this, method](const httplib::Request& req, httplib::Response& res, Call& call) {
    (this->*method)(req, res, call);
  };
}

// ---------------------------------------------------------------------------------------------
// Routes

void Simulator::install(httplib::Server& server) {
  // A pool of 160 worker threads; each request occupies one for as long as its handler runs,
  // including any delay fault.
  server.new_task_queue = [] { return new httplib::ThreadPool(160); };
  // Replies go out at once: with Nagle's algorithm a reply written in two pieces on a kept-alive
  // connection waits for the client's delayed acknowledgement (about 40 ms per request).
  server.set_tcp_nodelay(true);
  // The web client server's picture list is asked for with a second '?' in the query
  // ("cmd=1?t=..."), which cpp-httplib refuses as a malformed request line before routing.
  // Its error handler still sees the target: answer such GETs here, then close the connection
  // (the request's headers were left unread).
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
        if (req.path.rfind("/sim/", 0) == 0) {
          // A body already set means a control handler has answered (for example its own 400), so
          // it is left as it is.
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          res.set_content(res.status == 404
                              ? "bad control request: no such control path\n"
                              : "bad control request: the HTTP request could not be read\n",
                          "text/plain");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (res.status == 404) {
          // Unknown protocol paths are recorded as violations and get the server's default 404.
          set_violation(record_request(req), "no such path on the simulated servers");
          return httplib::Server::HandlerResponse::Unhandled;
        }
        auto mark = req.target.find('?');
        // Only a 400 on a GET whose target has at least two '?' is rescued; every other error
        // passes through.
        if (res.status != 400 || req.method != "GET" || mark == std::string::npos ||
            req.target.find('?', mark + 1) == std::string::npos)
          return httplib::Server::HandlerResponse::Unhandled;
        // The route is found by the target up to the first '?', for example "/cgi-bin/webqq_app/"
        // for "/cgi-bin/webqq_app/?cmd=1?t=5".
        auto route = get_routes_.find(req.target.substr(0, mark));
        if (mark == std::string::npos || route == get_routes_.end())
          return httplib::Server::HandlerResponse::Unhandled;
        httplib::Request copy = req;
        // The copy gets the route's path because the wrapper and apply_fault look up faults by
        // req.path.
        copy.path = route->first;
        // The 400 set by the parser is replaced so that the handler's reply goes out as a normal
        // one.
        res.status = 200;
        route->second(copy, res);
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // A very large per-connection request count, so kept-alive connections are not closed for
  // reaching a limit.
  server.set_keep_alive_max_count(1000000);
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_tcp_nodelay(true);  // a held poll's reply must not wait for a delayed ACK
  // Each server kind adds its own routes to the same server.
  install_login_routes(server);
  install_channel_routes(server);
  install_service_api_routes(server);
  install_web_client_routes(server);
  install_control_routes(server);
}

}  // namespace qqsim
