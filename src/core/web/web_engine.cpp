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
TransferResult run_plan(NetworkLoop& loop, std::optional<TransferPlan> plan,
                        AbortSignal* abort_signal = nullptr) {
  if (!plan) return TransferResult::failure("the request cannot be sent");
  if (abort_signal && abort_signal->raised()) return TransferResult::failure("aborted");
  const auto deadline = std::chrono::steady_clock::now() + plan->timeout;
  auto call = std::make_shared<TransferCall>(std::move(*plan));
  AbortSignal::Subscription abort_watch;
  if (abort_signal) {
    abort_watch =
        abort_signal->subscribe([call] { call->finish(TransferResult::failure("aborted")); });
  }
  loop.submit(call);
  auto result = call->wait_until(deadline);
  abort_watch.reset();
  const bool aborted = abort_signal && abort_signal->raised();
  if (!result || aborted) {
    loop.abandon(std::move(call));
    return TransferResult::failure(aborted ? "aborted" : "timed out");
  }
  return std::move(*result);
}

}  // namespace

WebEngine::WebEngine() : loop_(std::make_unique<NetworkLoop>()) {}

WebEngine::~WebEngine() = default;

WebResult WebEngine::access(const WebRequest& request) {
  TransferResult transfer = run_plan(*loop_, plan_access(request), request.abort_signal);
  WebResult result;
  result.ok = transfer.ok;
  if (!transfer.ok) {
    result.error = std::move(transfer.error);
    return result;
  }
  result.status = static_cast<int>(transfer.status);
  result.body = std::move(transfer.body);
  result.cookies = received_cookie_text(transfer.header_block);
  result.headers = std::move(transfer.header_block);
  return result;
}

std::string WebEngine::read_file(const std::string& url, int timeout_seconds) {
  TransferResult result = run_plan(*loop_, plan_file_read(url, timeout_seconds));
  return result.ok ? std::move(result.body) : std::string();
}

}  // namespace novrel
