/*
 * Carries out WebClient calls by turning each request into a TransferPlan, running it on the
 * shared TransferLanes, and reshaping the TransferResult into what the caller expects.
 */
#include "core/web/web_engine.h"

#include "core/web/cookie_lines.h"
#include "core/web/transfer_lanes.h"
#include "core/web/transfer_plan.h"

namespace novrel {

WebEngine::WebEngine() : lanes_(std::make_unique<TransferLanes>()) {}

WebEngine::~WebEngine() = default;

WebResult WebEngine::access(const WebRequest& request) {
  const std::optional<TransferPlan> plan = plan_access(request);
  // A request the planner rejects fails here without any network use.
  TransferResult transfer = plan ? lanes_->run(*plan, request.abort_signal)
                                 : TransferResult::failure("the request cannot be sent");
  WebResult result;
  result.ok = transfer.ok;
  if (!transfer.ok) {
    result.error = std::move(transfer.error);
    return result;
  }
  result.status = static_cast<int>(transfer.status);
  result.body = std::move(transfer.body);
  // Cookies are read from the header block before that block is moved into the result.
  result.cookies = received_cookie_text(transfer.header_block);
  result.headers = std::move(transfer.header_block);
  return result;
}

std::string WebEngine::read_file(const std::string& url, int timeout_seconds) {
  const std::optional<TransferPlan> plan = plan_file_read(url, timeout_seconds);
  if (!plan) return {};
  // There is no abort signal, so a file read ends only at its reply, its time-out or the lanes'
  // destruction; a failure and an empty body both give an empty string.
  TransferResult result = lanes_->run(*plan, nullptr);
  return result.ok ? std::move(result.body) : std::string();
}

}  // namespace novrel
