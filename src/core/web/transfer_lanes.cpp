#include "core/web/transfer_lanes.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>

#include "core/digest/crypto_library.h"
#include "core/text/case.h"
#include "core/web/cookie_lines.h"

namespace novrel {
namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr int kMaxRedirects = 10;
// Idle lanes kept for later calls, each with its kept-alive connections; more are released.
constexpr std::size_t kIdleLanes = 16;
// One wait of a lane lasts at most this long before the deadline is looked at again; a reply,
// one of curl's own timers or an interrupt ends it sooner.
constexpr int kLongestWaitMs = 60'000;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_crypto_library();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// Keeps the header lines of the last response seen: a new status line starts over, and
// lines after the blank line that ends a block (trailers) are not part of it.
class HeaderBlockCollector {
 public:
  void add(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      block_.clear();
      closed_ = false;
    } else if (closed_) {
      return;
    }
    if (line == "\r\n" || line == "\n") {
      closed_ = true;
      return;
    }
    block_.append(line);
  }
  const std::string& block() const { return block_; }

 private:
  std::string block_;
  bool closed_ = false;
};

std::string host_of(const char* url) {
  std::string host;
  CURLU* parsed = curl_url();
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  return host;
}

// What one call keeps while its transfer runs.
struct Transfer {
  explicit Transfer(const TransferPlan& plan) : plan(plan) {}
  ~Transfer() { curl_slist_free_all(headers); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const TransferPlan& plan;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  HeaderBlockCollector header_block;
  int redirects_left = kMaxRedirects;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t limit = transfer.plan.max_body_bytes;
  if (limit != 0 && size * count > limit - std::min(limit, transfer.body.size())) {
    return 0;  // over the limit: the transfer fails and the body is dropped
  }
  transfer.body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->header_block.add(std::string_view(data, size * count));
  return size * count;
}

// Sets the verb, the body and the header list for the next request of a transfer.
bool apply_method(Transfer& transfer, const std::string& verb, bool with_body) {
  const TransferPlan& plan = transfer.plan;
  curl_slist_free_all(transfer.headers);
  transfer.headers = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(transfer.headers, line.c_str());
    if (grown) transfer.headers = grown;
    return grown != nullptr;
  };
  bool ok = std::all_of(plan.headers.begin(), plan.headers.end(), append);
  if (with_body) ok &= std::all_of(plan.body_headers.begin(), plan.body_headers.end(), append);
  CURL* easy = transfer.easy;
  ok &= curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers) == CURLE_OK;
  const char* default_verb = with_body ? "POST" : "GET";
  if (with_body) {
    ok &= curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(plan.body.size())) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_POSTFIELDS, plan.body.data()) == CURLE_OK;
  } else {
    ok &= curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  ok &= curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                         verb == default_verb ? nullptr : verb.c_str()) == CURLE_OK;
  return ok;
}

}  // namespace

// The cookie store and DNS cache of every lane. curl calls the lock callbacks around each use,
// from whichever thread runs a transfer; each kind of data has its own mutex.
class TransferLanes::CookieShare {
 public:
  CookieShare() {
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(this));
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~CookieShare() { curl_share_cleanup(share_); }  // after every easy handle let go of it
  CookieShare(const CookieShare&) = delete;
  CookieShare& operator=(const CookieShare&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  static std::mutex& mutex_of(void* user, curl_lock_data data) {
    auto& mutexes = static_cast<CookieShare*>(user)->mutexes_;
    const auto index = static_cast<std::size_t>(data);
    return mutexes[index < mutexes.size() ? index : 0];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    mutex_of(user, data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { mutex_of(user, data).unlock(); }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// One multi handle with one easy handle. The multi handle keeps the lane's connections alive
// between calls; the easy handle is reset, not rebuilt, for every call. The lane waits on its
// sockets itself and tells curl which one is ready (curl's socket interface), so curl skips
// the readiness check of its own that every curl_multi_perform call makes; an eventfd ends the
// wait when the call is interrupted.
class TransferLanes::Lane {
 public:
  Lane()
      : multi_(curl_multi_init()),
        easy_(curl_easy_init()),
        wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this));
  }
  ~Lane() {
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  bool usable() const { return multi_ && easy_ && wake_fd_ >= 0; }

  // Any thread: ends the call in progress (or the next one) at its next look.
  void interrupt() {
    interrupted_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
  // Before a caller takes the lane, under the lanes' lock.
  // No interrupt() runs meanwhile: only busy lanes are interrupted.
  void clear_interrupt() {
    if (!interrupted_.exchange(false)) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wake_fd_, &count, sizeof count);
  }

  // Caller's thread. "interrupted" when interrupt() ended it.
  TransferResult run(const TransferPlan& plan, CURLSH* share) {
    const auto deadline = std::chrono::steady_clock::now() + plan.timeout;
    Transfer transfer(plan);
    transfer.easy = easy_;
    // The list of cookie file names survives neither a reset nor a new name unfreed: empty it
    // first (the share's cookies stay).
    curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_reset(easy_);
    if (!configure(transfer, share) || curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      return TransferResult::failure("the transfer could not be set up");
    }
    TransferResult result = drive(transfer, deadline);
    // A transfer left unfinished closes its connection; a finished one leaves it cached.
    curl_multi_remove_handle(multi_, easy_);
    return result;
  }

 private:
  enum class Redirect { kNone, kFollowed, kFailed };
  struct WatchedSocket {
    curl_socket_t fd;
    int what;  // CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT
  };
  using Clock = std::chrono::steady_clock;

  bool configure(Transfer& transfer, CURLSH* share) {
    const TransferPlan& plan = transfer.plan;
    CURL* easy = transfer.easy;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
      ok &= curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, plan.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);  // sockets are written with MSG_NOSIGNAL; no SIGPIPE either
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_PROXY, plan.proxy.c_str());  // "" also shuts out proxies from the environment
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_HTTP_VERSION, plan.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);  // followed here, so that a POST can turn into a GET
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    if (plan.max_body_bytes != 0) {  // an announced length over the limit fails at once
      set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(plan.max_body_bytes));
    }
    // A reset handle keeps its share: say every time whether this transfer uses the store.
    if (plan.use_cookie_store) {
      set(CURLOPT_SHARE, share);
      set(CURLOPT_COOKIEFILE, "");  // the cookie engine in memory, never a file
    } else {
      set(CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
    }
    if (!plan.cookie_text.empty()) set(CURLOPT_COOKIE, plan.cookie_text.c_str());
    if (!plan.user_name.empty() || !plan.password.empty()) {
      set(CURLOPT_USERNAME, plan.user_name.c_str());
      set(CURLOPT_PASSWORD, plan.password.c_str());
      set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    return ok && apply_method(transfer, plan.verb, plan.sends_body);
  }

  TransferResult drive(Transfer& transfer, Clock::time_point deadline) {
    for (;;) {
      if (interrupted_.load()) return TransferResult::failure("interrupted");
      if (timer_due(Clock::now())) {
        timer_armed_ = false;  // the callback arms it again if curl wants another
        int running = 0;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      if (const std::optional<CURLcode> outcome = finished()) {
        curl_multi_remove_handle(multi_, easy_);
        const Redirect redirect =
            *outcome == CURLE_OK ? follow_redirect(transfer) : Redirect::kNone;
        if (redirect == Redirect::kFollowed) continue;
        return complete(transfer, *outcome, redirect == Redirect::kFailed);
      }
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return TransferResult::failure("timed out");
      if (timer_due(now)) continue;
      wait_for_events(std::min(deadline, timer_armed_ ? timer_at_ : deadline), now);
    }
  }

  bool timer_due(Clock::time_point now) const { return timer_armed_ && timer_at_ <= now; }

  // Waits until a watched socket is ready, the lane is interrupted or `until` comes, and
  // hands the ready sockets to curl.
  void wait_for_events(Clock::time_point until, Clock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    const int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, kLongestWaitMs));
    pollfds_.clear();
    for (const WatchedSocket& socket : sockets_) {
      short events = 0;
      if (socket.what & CURL_POLL_IN) events |= POLLIN;
      if (socket.what & CURL_POLL_OUT) events |= POLLOUT;
      pollfds_.push_back({socket.fd, events, 0});
    }
    pollfds_.push_back({wake_fd_, POLLIN, 0});
    if (::poll(pollfds_.data(), pollfds_.size(), wait_ms) <= 0) return;  // time-out or EINTR
    // Handing a socket to curl may change the watched set; the copy in pollfds_ stays.
    for (std::size_t i = 0; i + 1 < pollfds_.size(); ++i) {
      const short ready = pollfds_[i].revents;
      if (ready == 0) continue;
      int bits = 0;
      if (ready & (POLLIN | POLLHUP)) bits |= CURL_CSELECT_IN;
      if (ready & POLLOUT) bits |= CURL_CSELECT_OUT;
      if (ready & (POLLERR | POLLNVAL)) bits |= CURL_CSELECT_ERR;
      int running = 0;
      curl_multi_socket_action(multi_, pollfds_[i].fd, bits, &running);
    }
  }

  // curl's socket callback: which sockets the transfer waits on, and for what.
  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto& sockets = static_cast<Lane*>(user)->sockets_;
    const auto known = std::find_if(sockets.begin(), sockets.end(),
                                    [fd](const WatchedSocket& socket) { return socket.fd == fd; });
    if (what == CURL_POLL_REMOVE) {
      if (known != sockets.end()) sockets.erase(known);
    } else if (known != sockets.end()) {
      known->what = what;
    } else {
      sockets.push_back({fd, what});
    }
    return 0;
  }

  // curl's timer callback: -1 ends the timer, any other value (re)arms it.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& lane = *static_cast<Lane*>(user);
    lane.timer_armed_ = timeout_ms >= 0;
    if (lane.timer_armed_) lane.timer_at_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
  }

  // The outcome of the lane's transfer once curl reports it done.
  std::optional<CURLcode> finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        return message->data.result;
      }
    }
    return std::nullopt;
  }

  // Re-issues the transfer to the Location of a 301, 302, 303, 307 or 308 reply, the way
  // browsers do: 301, 302 and 303 turn a POST into a GET, 307 and 308 keep it.
  Redirect follow_redirect(Transfer& transfer) {
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_URL, &location);
    const bool redirect_status =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect_status || !location ||
        !(starts_with_ignoring_case(location, "http://") ||
          starts_with_ignoring_case(location, "https://"))) {
      return Redirect::kNone;
    }
    if (transfer.redirects_left-- <= 0) return Redirect::kFailed;

    const std::string next_url = location;  // owned by the handle until the next setopt
    char* current_url = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current_url);
    const bool same_host = current_url && host_of(current_url) == host_of(next_url.c_str());
    bool ok = curl_easy_setopt(transfer.easy, CURLOPT_URL, next_url.c_str()) == CURLE_OK;
    if (!same_host) {  // credentials go to the host they were given for, nowhere else
      ok &= curl_easy_setopt(transfer.easy, CURLOPT_USERNAME, nullptr) == CURLE_OK;
      ok &= curl_easy_setopt(transfer.easy, CURLOPT_PASSWORD, nullptr) == CURLE_OK;
    }
    const TransferPlan& plan = transfer.plan;
    const bool was_post = starts_with_ignoring_case(plan.verb, "POST");
    if (was_post && status <= 303) {
      static const std::string kGet = "GET";
      ok &= apply_method(transfer, kGet, false);
    }
    transfer.body.clear();
    if (!ok || curl_multi_add_handle(multi_, transfer.easy) != CURLM_OK) return Redirect::kFailed;
    return Redirect::kFollowed;
  }

  static TransferResult complete(Transfer& transfer, CURLcode outcome, bool redirect_failed) {
    const TransferPlan& plan = transfer.plan;
    TransferResult result;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &result.status);
    if (outcome != CURLE_OK) {
      result.error = curl_easy_strerror(outcome);
    } else if (redirect_failed) {
      result.error = "too many redirects";
    } else if (result.status <= 0) {
      result.error = "no HTTP status in the reply";
    } else if (plan.http_error_fails && result.status >= 400) {
      result.error = "HTTP status " + std::to_string(result.status);
    }
    result.ok = result.error.empty();
    if (!result.ok) return result;
    result.body = std::move(transfer.body);
    result.header_block = transfer.header_block.block();
    if (plan.share_received_cookies) store_cookies(transfer, result.header_block);
    return result;
  }

  // Writes the cookies of the final reply into the store for the request's own host.
  static void store_cookies(Transfer& transfer, const std::string& header_block) {
    const auto lines = cookie_store_lines(header_block, transfer.plan.host, std::time(nullptr));
    for (const std::string& line : lines) {
      curl_easy_setopt(transfer.easy, CURLOPT_COOKIELIST, line.c_str());
    }
  }

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  int wake_fd_ = -1;  // readable while an interrupt is pending
  std::atomic<bool> interrupted_{false};
  // Below: the caller's thread only (curl's callbacks run inside its calls).
  std::vector<WatchedSocket> sockets_;
  std::vector<pollfd> pollfds_;
  bool timer_armed_ = false;
  Clock::time_point timer_at_;
};

TransferLanes::TransferLanes() {
  init_curl_once();
  share_ = std::make_unique<CookieShare>();
}

TransferLanes::~TransferLanes() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (Lane* lane : busy_) lane->interrupt();
  lane_returned_.wait(lock, [&] { return busy_.empty(); });
  idle_.clear();  // every easy handle lets go of the share before it is cleaned up
}

std::unique_ptr<TransferLanes::Lane> TransferLanes::take_lane() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return nullptr;
    if (!idle_.empty()) {
      std::unique_ptr<Lane> lane = std::move(idle_.back());
      idle_.pop_back();
      lane->clear_interrupt();
      busy_.push_back(lane.get());
      return lane;
    }
  }
  // A new lane is made outside the lock; it holds nothing of the share until its first call.
  auto lane = std::make_unique<Lane>();
  if (!lane->usable()) return nullptr;
  std::lock_guard lock(mutex_);
  if (stopping_) return nullptr;
  busy_.push_back(lane.get());
  return lane;
}

void TransferLanes::give_back(std::unique_ptr<Lane> lane) {
  std::lock_guard lock(mutex_);
  busy_.erase(std::find(busy_.begin(), busy_.end(), lane.get()));
  // A lane not kept is released under the lock, before the destructor (which may run as soon
  // as it can take the lock) cleans up the share its easy handle refers to.
  if (!stopping_ && idle_.size() < kIdleLanes) idle_.push_back(std::move(lane));
  lane.reset();
  lane_returned_.notify_all();
}

TransferResult TransferLanes::run(const TransferPlan& plan, AbortSignal* abort_signal) {
  if (abort_signal && abort_signal->raised()) return TransferResult::failure("aborted");
  std::unique_ptr<Lane> lane = take_lane();
  if (!lane) return TransferResult::failure("the web engine stopped");
  TransferResult result;
  {
    AbortSignal::Subscription abort_watch;
    if (abort_signal) abort_watch = abort_signal->subscribe([&lane] { lane->interrupt(); });
    result = lane->run(plan, share_->handle());
  }
  if (!result.ok && result.error == "interrupted") {
    result.error = abort_signal && abort_signal->raised() ? "aborted" : "the web engine stopped";
  }
  give_back(std::move(lane));
  return result;
}

}  // namespace novrel
