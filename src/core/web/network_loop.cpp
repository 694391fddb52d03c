/*
 * Runs HTTP transfers on one dedicated thread through libcurl's multi interface. Callers pass a
 * TransferCall to NetworkLoop::submit and wait on it; each round the worker takes the submitted
 * and abandoned queues under the loop's mutex, starts or drops those calls, drives curl, and for
 * each finished handle either follows a redirect itself or builds a TransferResult and finishes
 * the call. Plans that use the cookie store share one cookie jar and connection cache through a
 * curl share handle. Destruction sets stopping_, wakes the thread and fails every call still
 * active or queued.
 */
#include "core/web/network_loop.h"

#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "core/web/cookie_lines.h"
#include "core/text/case.h"

namespace novrel {
namespace {

// Sent as the User-Agent of every request.
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// Redirects one transfer may follow before it fails with "too many redirects".
constexpr int kMaxRedirects = 10;
// Longest wait of one poll; curl_multi_wakeup ends it early when work is queued.
constexpr int kIdlePollMs = 1000;
constexpr std::chrono::seconds kBackstopGrace{5};

// curl_global_init must run once before other curl use; call_once ensures that however many loops
// are built.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Keeps the header lines of the last response seen: a new status line starts over, and
// lines after the blank line that ends a block (trailers) are not part of it.
class HeaderBlockCollector {
 public:
  // Headers for a 302 followed by a 200 leave only the 200's lines, since each "HTTP/" line clears
  // the block; the blank line that closes a block is not stored.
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

// Gives "" when the URL cannot be parsed; curl_free accepts a null part.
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

}  // namespace

// The first finish wins, so a late drop or shutdown cannot overwrite a result already set; waiters
// are notified after the lock is released.
void TransferCall::finish(TransferResult result) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    result_ = std::move(result);
  }
  finished_cv_.notify_all();
}

// nullopt when the deadline passes first; otherwise the stored result is moved out.
std::optional<TransferResult> TransferCall::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!finished_cv_.wait_until(lock, deadline, [this] { return finished_; })) return std::nullopt;
  return std::move(result_);
}

// Everything below runs on the network thread, except wake().
class NetworkLoop::Worker {
 public:
  // curl_share_setopt makes cookies and connections shareable by every easy handle that attaches
  // share_.
  explicit Worker(NetworkLoop& loop) : loop_(loop) {
    init_curl_once();
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }

  // Each easy handle leaves the multi handle before the multi is cleaned up; clearing active_ then
  // runs the Transfer destructors, which free handles and header lists.
  ~Worker() {
    for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
    active_.clear();
    curl_multi_cleanup(multi_);
    curl_share_cleanup(share_);
  }

  void wake() { curl_multi_wakeup(multi_); }

  // A stop request is seen at the top of a round, so the wake from the destructor ends the loop
  // within one round. New calls are started before drops, so a call submitted and abandoned in the
  // same round is started and removed at once.
  void run() {
    block_sigpipe();
    while (true) {
      std::vector<std::shared_ptr<TransferCall>> fresh;
      std::vector<std::shared_ptr<TransferCall>> dropped;
      {
        std::lock_guard lock(loop_.mutex_);
        if (loop_.stopping_) break;
        fresh.swap(loop_.submitted_);
        dropped.swap(loop_.abandoned_);
      }
      for (auto& call : fresh) start(std::move(call));
      for (auto& call : dropped) drop(call);
      int running = 0;
      curl_multi_perform(multi_, &running);
      collect_finished();
      curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
    }
    for (auto& [easy, transfer] : active_) {
      curl_multi_remove_handle(multi_, easy);
      transfer->call->finish(TransferResult::failure("the network thread stopped"));
    }
    active_.clear();
  }

 private:
  // Held through unique_ptr, so its address, given to curl as callback data, stays fixed while
  // active_ changes.
  struct Transfer {
    std::shared_ptr<TransferCall> call;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    HeaderBlockCollector header_block;
    std::chrono::steady_clock::time_point deadline;
    int redirects_left = kMaxRedirects;

    ~Transfer() {
      curl_slist_free_all(headers);
      if (easy) curl_easy_cleanup(easy);
    }
  };

  enum class Redirect { kNone, kFollowed, kFailed };

  // A write to a closed socket would otherwise raise SIGPIPE on this thread, which kills the
  // process by default.
  static void block_sigpipe() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  }

  // The room left is limit minus body size, clamped so it cannot wrap: with limit 100, body 90 and
  // a 20-byte chunk, 20 > 10 and 0 is returned, which curl treats as a write error. A limit of 0
  // means no limit.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t limit = transfer.call->plan().max_body_bytes;
    if (limit != 0 && size * count > limit - std::min(limit, transfer.body.size())) {
      return 0;  // over the limit: the transfer fails and the body is dropped
    }
    transfer.body.append(data, size * count);
    return size * count;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->header_block.add(std::string_view(data, size * count));
    return size * count;
  }

  // Never below 1 ms, because 0 for CURLOPT_TIMEOUT_MS would mean no time-out at all.
  static long remaining_ms(const Transfer& transfer) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        transfer.deadline - std::chrono::steady_clock::now());
    return std::max<long>(1, static_cast<long>(left.count()));
  }

  // Sets the verb, the body and the header list for the next request of a transfer.
  static bool apply_method(Transfer& transfer, const std::string& verb, bool with_body) {
    // The header list is rebuilt from scratch each time; body_headers are added only when a body
    // is sent, so a POST turned into a GET loses them.
    const TransferPlan& plan = transfer.call->plan();
    curl_slist_free_all(transfer.headers);
    transfer.headers = nullptr;
    std::vector<std::string> lines = plan.headers;
    if (with_body) lines.insert(lines.end(), plan.body_headers.begin(), plan.body_headers.end());
    for (const std::string& line : lines) {
      curl_slist* grown = curl_slist_append(transfer.headers, line.c_str());
      if (!grown) return false;
      transfer.headers = grown;
    }
    CURL* easy = transfer.easy;
    bool ok = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers) == CURLE_OK;
    const char* default_verb = with_body ? "POST" : "GET";
    // curl does not copy POSTFIELDS; the data stays valid because the Transfer holds the call that
    // owns the plan.
    if (with_body) {
      ok &= curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(plan.body.size())) == CURLE_OK;
      ok &= curl_easy_setopt(easy, CURLOPT_POSTFIELDS, plan.body.data()) == CURLE_OK;
    } else {
      ok &= curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    // A custom verb is set only when it differs from the default for the body choice: "PUT" with a
    // body sends PUT, "POST" clears any earlier custom verb.
    ok &= curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                           verb == default_verb ? nullptr : verb.c_str()) == CURLE_OK;
    return ok;
  }

  // `set` ANDs every result, so one rejected option fails the whole setup and start finishes the
  // call with a setup failure.
  bool configure(Transfer& transfer) {
    const TransferPlan& plan = transfer.call->plan();
    CURL* easy = transfer.easy;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
      ok &= curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, plan.url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
    set(CURLOPT_NOSIGNAL, 1L);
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
    set(CURLOPT_TIMEOUT_MS, remaining_ms(transfer));
    if (plan.max_body_bytes != 0) {  // an announced length over the limit fails at once
      set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(plan.max_body_bytes));
    }
    // The share handle makes every transfer with this flag read and write the same cookie jar.
    if (plan.use_cookie_store) {
      set(CURLOPT_SHARE, share_);
      set(CURLOPT_COOKIEFILE, "");  // the cookie engine in memory, never a file
    }
    // These cookies are sent in addition to any from the jar.
    if (!plan.cookie_text.empty()) set(CURLOPT_COOKIE, plan.cookie_text.c_str());
    // CURLAUTH_ANY lets curl pick whichever method the server offers.
    if (!plan.user_name.empty() || !plan.password.empty()) {
      set(CURLOPT_USERNAME, plan.user_name.c_str());
      set(CURLOPT_PASSWORD, plan.password.c_str());
      set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    return ok && apply_method(transfer, plan.verb, plan.sends_body);
  }

  void start(std::shared_ptr<TransferCall> call) {
    auto transfer = std::make_unique<Transfer>();
    transfer->call = std::move(call);
    // The caller's own wait decides the time-out and abandons the call; this later deadline
    // only stops a transfer whose abandonment never arrives.
    transfer->deadline =
        std::chrono::steady_clock::now() + transfer->call->plan().timeout + kBackstopGrace;
    transfer->easy = curl_easy_init();
    // On failure the Transfer is destroyed on return, which frees its easy handle.
    if (!transfer->easy || !configure(*transfer) ||
        curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
      transfer->call->finish(TransferResult::failure("the transfer could not be set up"));
      return;
    }
    CURL* easy = transfer->easy;
    // Keyed by the easy handle, so collect_finished can find the Transfer from curl's done
    // message.
    active_.emplace(easy, std::move(transfer));
  }

  // A call already completed and erased is not found, and finish's first-wins rule makes the late
  // abandonment harmless.
  void drop(const std::shared_ptr<TransferCall>& call) {
    auto found = std::find_if(active_.begin(), active_.end(),
                              [&](const auto& entry) { return entry.second->call == call; });
    if (found == active_.end()) return;
    curl_multi_remove_handle(multi_, found->first);
    found->second->call->finish(TransferResult::failure("abandoned"));
    active_.erase(found);
  }

  void collect_finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode outcome = message->data.result;
      auto found = active_.find(easy);
      if (found == active_.end()) continue;
      // The handle must leave the multi before follow_redirect can re-add it with the new URL.
      curl_multi_remove_handle(multi_, easy);
      Transfer& transfer = *found->second;
      const Redirect redirect = outcome == CURLE_OK ? follow_redirect(transfer) : Redirect::kNone;
      // A followed redirect keeps its entry in active_ under the same easy handle.
      if (redirect == Redirect::kFollowed) continue;
      complete(transfer, outcome, redirect == Redirect::kFailed);
      active_.erase(found);
    }
  }

  // Re-issues the transfer to the Location of a 301, 302, 303, 307 or 308 reply, the way
  // browsers do: 301, 302 and 303 turn a POST into a GET, 307 and 308 keep it.
  Redirect follow_redirect(Transfer& transfer) {
    // With automatic following off, CURLINFO_REDIRECT_URL holds the absolute URL curl built from
    // the Location header; other schemes end the chain and the reply is returned as is.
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
    // Post-decrement: with 10 left, ten redirects are followed and the eleventh fails.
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
    const TransferPlan& plan = transfer.call->plan();
    const bool was_post = starts_with_ignoring_case(plan.verb, "POST");
    // Among the redirect statuses, <= 303 means 301, 302 and 303.
    if (was_post && status <= 303) {
      static const std::string kGet = "GET";
      ok &= apply_method(transfer, kGet, false);
    }
    ok &= curl_easy_setopt(transfer.easy, CURLOPT_TIMEOUT_MS, remaining_ms(transfer)) == CURLE_OK;
    // The redirect reply's body is discarded, so the result holds only the final response's body.
    transfer.body.clear();
    if (!ok || curl_multi_add_handle(multi_, transfer.easy) != CURLM_OK) return Redirect::kFailed;
    return Redirect::kFollowed;
  }

  // The status is read even on failure; with http_error_fails off, a 404 counts as success. Body,
  // headers and cookie sharing are set only on success.
  void complete(Transfer& transfer, CURLcode outcome, bool redirect_failed) {
    const TransferPlan& plan = transfer.call->plan();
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
    if (result.ok) {
      result.body = std::move(transfer.body);
      result.header_block = transfer.header_block.block();
      if (plan.share_received_cookies) store_cookies(transfer, result.header_block);
    }
    transfer.call->finish(std::move(result));
  }

  // Writes the cookies of the final reply into the store for the request's own host.
  static void store_cookies(Transfer& transfer, const std::string& header_block) {
    // The current time turns a Max-Age into an absolute expiry.
    const auto lines =
        cookie_store_lines(header_block, transfer.call->plan().host, std::time(nullptr));
    for (const std::string& line : lines) {
      // Each cookie-file line passed to CURLOPT_COOKIELIST is added to the handle's cookie jar.
      curl_easy_setopt(transfer.easy, CURLOPT_COOKIELIST, line.c_str());
    }
  }

  NetworkLoop& loop_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::map<CURL*, std::unique_ptr<Transfer>> active_;
};

// worker_ exists before the thread starts, so run never sees it unset.
NetworkLoop::NetworkLoop() : worker_(std::make_unique<Worker>(*this)) {
  thread_ = std::thread([this] { worker_->run(); });
}

// Order matters: set the flag, wake the poll, join, destroy the worker with its curl handles, and
// only then fail calls that were queued but never taken. submit refuses new calls once stopping_
// is set, so this queue cannot grow meanwhile.
NetworkLoop::~NetworkLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  worker_->wake();
  thread_.join();
  worker_.reset();
  for (auto& call : submitted_) {
    call->finish(TransferResult::failure("the network thread stopped"));
  }
}

// Checking stopping_ and queuing under the lock that run's swap takes means a call is either
// queued before the stop or refused, never lost.
void NetworkLoop::submit(std::shared_ptr<TransferCall> call) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    call->finish(TransferResult::failure("the network thread stopped"));
    return;
  }
  submitted_.push_back(std::move(call));
  worker_->wake();
}

void NetworkLoop::abandon(std::shared_ptr<TransferCall> call) {
  std::lock_guard lock(mutex_);
  // After a stop, run has already failed every active call, so the abandonment is dropped.
  if (stopping_) return;
  abandoned_.push_back(std::move(call));
  worker_->wake();
}

}  // namespace novrel
