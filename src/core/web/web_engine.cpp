#include "core/web/web_engine.h"

#include <chrono>
#include <optional>

#include "core/web/cookie_lines.h"
#include "core/web/network_loop.h"
#include "core/web/transfer_plan.h"

namespace novrel {
namespace {

// Runs one plan on the network thread and waits for it, at most its time-out or until the
// abort signal is raised. A call given up on is abandoned: the network thread drops its
// transfer and any late result.
std::optional<TransferResult> run_plan(NetworkLoop& loop, std::optional<TransferPlan> plan,
                                       AbortSignal* abort_signal = nullptr) {
  if (!plan || (abort_signal && abort_signal->raised())) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + plan->timeout;
  auto call = std::make_shared<TransferCall>(std::move(*plan));
  AbortSignal::Subscription abort_watch;
  if (abort_signal) abort_watch = abort_signal->subscribe([call] { call->finish({}); });
  loop.submit(call);
  auto result = call->wait_until(deadline);
  abort_watch.reset();
  if (!result || (abort_signal && abort_signal->raised())) {
    loop.abandon(std::move(call));
    return std::nullopt;
  }
  if (!result->ok) return std::nullopt;
  return result;
}

// Out-texts are written only for a reply that arrived whole.
template <typename Request>
std::string deliver(std::optional<TransferResult> result, const Request& request) {
  if (!result) return {};
  if (request.received_cookies) {
    *request.received_cookies = received_cookie_text(result->header_block);
  }
  if (request.response_headers) *request.response_headers = result->header_block;
  return std::move(result->body);
}

}  // namespace

WebEngine::WebEngine() : loop_(std::make_unique<NetworkLoop>()) {}

WebEngine::~WebEngine() = default;

std::string WebEngine::access(const WebRequest& request) {
  return deliver(run_plan(*loop_, plan_access(request), request.abort_signal), request);
}

std::string WebEngine::upload(const UploadRequest& request) {
  return deliver(run_plan(*loop_, plan_upload(request)), request);
}

std::string WebEngine::read_file(const std::string& url, int timeout_seconds) {
  auto result = run_plan(*loop_, plan_file_read(url, timeout_seconds));
  return result ? std::move(result->body) : std::string();
}

}  // namespace novrel
