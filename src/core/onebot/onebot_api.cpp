/*
 * Runs OneBot API calls over a OneBotConnection and reads the frames it delivers. Each call gets a
 * fresh echo, registered in pending_ before its frame is sent. The matching answer, its timeout, a
 * failed send or a dropped link removes the callback through take(), so whichever comes first runs
 * it and the others find nothing. Incoming frames that are not answers go to the event handler,
 * and heartbeats also feed the connection. The typed helpers turn decimal-text ids into JSON
 * numbers, and answers back into GBK text and id strings.
 */
#include "core/onebot/onebot_api.h"

#include <charconv>
#include <future>

#include "core/text/charset.h"

namespace novrel::onebot {
namespace {

using nlohmann::json;

// Copies the answer and, on failure, composes error: status "failed", retcode 100 and message "x"
// give "status failed, retcode 100: x". Wording is added in parentheses only when it differs from
// message.
ApiResult from_response(const ApiResponse& response) {
  ApiResult result;
  result.ok = response.ok;
  result.status = response.status;
  result.retcode = response.retcode;
  result.message = response.message;
  result.wording = response.wording;
  result.data = response.data;
  if (!result.ok) {
    result.error = "status " + (result.status.empty() ? std::string("(none)") : result.status) +
                   ", retcode " + std::to_string(result.retcode);
    if (!result.message.empty()) result.error += ": " + result.message;
    if (!result.wording.empty() && result.wording != result.message) {
      result.error += " (" + result.wording + ")";
    }
  }
  return result;
}

// The objects of an answer's data array (anything else in it is left out).
std::vector<json> data_objects(const ApiResult& result) {
  std::vector<json> objects;
  if (!result.data.is_array()) return objects;
  for (const json& element : result.data) {
    if (element.is_object()) objects.push_back(element);
  }
  return objects;
}

// A missing key or a non-string value gives empty text; a found string is kept as it came.
std::string read_plain(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A failed reply returned without calling, for an id that id_number cannot read.
template <typename T>
ApiReply<T> bad_id(const std::string& what) {
  return ApiReply<T>{ApiResult::failure("not a number: " + what), T{}};
}

// The message id is empty when the call failed or the answer carried none.
ApiReply<std::string> with_message_id(ApiResult result) {
  ApiReply<std::string> reply{std::move(result), {}};
  if (reply.result.ok) reply.value = read_id(reply.result.data, "message_id").value_or("");
  return reply;
}

}  // namespace

// Only error is set; ok stays false, status empty and retcode 0, as no answer came.
ApiResult ApiResult::failure(std::string why) {
  ApiResult result;
  result.error = std::move(why);
  return result;
}

// from_chars takes an optional minus and digits only: "123" gives 123 and "-5" gives -5, while
// "+5", " 5", "12a" and values past int64 give nullopt.
std::optional<std::int64_t> id_number(const std::string& decimal) {
  std::int64_t value = 0;
  const char* end = decimal.data() + decimal.size();
  const auto [stop, error] = std::from_chars(decimal.data(), end, value);
  if (decimal.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// connection_ is built last, after the mutex_ and pending_ its callbacks use; as the last member
// it is also destroyed first.
OneBotClient::OneBotClient(ConnectionOptions options, Handlers handlers)
    : handlers_(std::move(handlers)),
      connection_(std::make_unique<OneBotConnection>(
          std::move(options), [this](std::string frame) { on_frame(std::move(frame)); },
          [this](const LinkStatus& status) { on_state(status); },
          [this](const std::string& text) { note(text); })) {}

OneBotClient::~OneBotClient() {
  stop();
}

std::string OneBotClient::start() {
  return connection_->start();
}

void OneBotClient::stop() {
  connection_->stop();
}

bool OneBotClient::connected() const {
  return connection_->connected();
}

std::uint16_t OneBotClient::listening_port() const {
  return connection_->listening_port();
}

void OneBotClient::call_async(const std::string& action, json params,
                              std::chrono::milliseconds timeout,
                              std::function<void(ApiResult)> done) {
  std::string echo;
  {
    std::lock_guard lock(mutex_);
    // The echo is registered before the frame goes out, so an answer that arrives at once still
    // finds its callback.
    echo = "novrel-" + std::to_string(++next_echo_);
    pending_[echo] = Pending{std::move(done)};
  }
  json request = {{"action", action},
                  {"params", params.is_null() ? json::object() : std::move(params)},
                  {"echo", echo}};
  // Invalid UTF-8 in a string is replaced rather than thrown on.
  const std::string frame = request.dump(-1, ' ', false, json::error_handler_t::replace);
  if (!connection_->send(frame)) {
    if (auto callback = take(echo)) (*callback)(ApiResult::failure("not connected"));
    return;
  }
  // The timer runs done with a failure only if nothing took it first; after an answer, take()
  // finds nothing.
  connection_->after(timeout, [this, echo, timeout] {
    if (auto callback = take(echo)) {
      (*callback)(
          ApiResult::failure("no answer within " + std::to_string(timeout.count()) + " ms"));
    }
  });
}

ApiResult OneBotClient::call(const std::string& action, json params,
                             std::chrono::milliseconds timeout) {
  // std::function needs a copyable callable, so the move-only promise is shared. get() blocks
  // until done runs, by answer, timeout, failed send or dropped link.
  auto promise = std::make_shared<std::promise<ApiResult>>();
  std::future<ApiResult> future = promise->get_future();
  call_async(action, std::move(params), timeout,
             [promise](ApiResult result) { promise->set_value(std::move(result)); });
  return future.get();
}

std::optional<std::function<void(ApiResult)>> OneBotClient::take(const std::string& echo) {
  std::lock_guard lock(mutex_);
  const auto found = pending_.find(echo);
  if (found == pending_.end()) return std::nullopt;
  std::function<void(ApiResult)> done = std::move(found->second.done);
  pending_.erase(found);
  return done;
}

void OneBotClient::note(const std::string& text) {
  if (handlers_.on_note) handlers_.on_note(text);
}

void OneBotClient::on_frame(std::string frame) {
  Frame read = read_frame(frame);
  // Skipped frames become notes, and answers go to their callers; neither reaches on_event.
  if (auto* skipped = std::get_if<Skipped>(&read)) return note("frame skipped: " + skipped->reason);
  if (auto* response = std::get_if<ApiResponse>(&read)) return answer(*response);
  if (auto* heartbeat = std::get_if<HeartbeatEvent>(&read)) {
    // Heartbeats feed the link's watchdog and still go on to on_event.
    connection_->heartbeat(std::chrono::milliseconds(heartbeat->interval_ms));
  }
  if (handlers_.on_event) handlers_.on_event(std::move(read));
}

void OneBotClient::answer(const ApiResponse& response) {
  if (response.echo.is_string()) {
    if (auto callback = take(response.echo.get<std::string>())) {
      return (*callback)(from_response(response));
    }
  }
  // An answer to nothing we asked. NapCat refuses a wrong token this way after the upgrade.
  const bool no_echo = response.echo.is_null() || response.echo == json("");
  // Only a response with no echo (null or empty) and retcode 1403 counts as a refused token; its
  // GBK message is turned into UTF-8 for the link.
  if (no_echo && response.retcode == 1403) {
    connection_->auth_failed("retcode 1403" + (response.message.empty()
                                                   ? std::string()
                                                   : ": " + gbk_to_utf8(response.message)));
    return;
  }
  note("answer without a matching call: " + response.echo.dump());
}

void OneBotClient::on_state(const LinkStatus& status) {
  // Every state except Connected and Connecting fails all pending calls with the described status.
  if (status.state != LinkState::Connected && status.state != LinkState::Connecting) {
    std::map<std::string, Pending> failed;
    {
      std::lock_guard lock(mutex_);
      failed.swap(pending_);
    }
    // Callbacks run after the lock is released, so one that starts another call can take mutex_
    // again.
    for (auto& [echo, pending] : failed) {
      pending.done(ApiResult::failure(describe(status)));
    }
  }
  if (handlers_.on_state) handlers_.on_state(status);
}

ApiReply<LoginInfo> OneBotClient::get_login_info() {
  ApiReply<LoginInfo> reply{call("get_login_info", json::object()), {}};
  if (!reply.result.ok) return reply;
  reply.value.user_id = read_id(reply.result.data, "user_id").value_or("");
  reply.value.nickname = read_gbk(reply.result.data, "nickname");
  // An answer without a readable user_id counts as a failed call.
  if (reply.value.user_id.empty()) {
    reply.result.ok = false;
    reply.result.error = "get_login_info gave no user_id";
  }
  return reply;
}

ApiReply<std::vector<FriendEntry>> OneBotClient::get_friend_list() {
  ApiReply<std::vector<FriendEntry>> reply{call("get_friend_list", json::object()), {}};
  // Non-object elements and entries without a readable user_id are left out.
  for (const json& entry : data_objects(reply.result)) {
    std::optional<std::string> id = read_id(entry, "user_id");
    if (!id) continue;
    reply.value.push_back({*id, read_gbk(entry, "nickname"), read_gbk(entry, "remark")});
  }
  return reply;
}

ApiReply<std::vector<GroupEntry>> OneBotClient::get_group_list() {
  ApiReply<std::vector<GroupEntry>> reply{call("get_group_list", json::object()), {}};
  for (const json& entry : data_objects(reply.result)) {
    std::optional<std::string> id = read_id(entry, "group_id");
    if (!id) continue;
    reply.value.push_back({*id, read_gbk(entry, "group_name")});
  }
  return reply;
}

ApiReply<std::vector<MemberEntry>> OneBotClient::get_group_member_list(
    const std::string& group_id) {
  const std::optional<std::int64_t> group = id_number(group_id);
  if (!group) return bad_id<std::vector<MemberEntry>>(group_id);
  ApiReply<std::vector<MemberEntry>> reply{call("get_group_member_list", {{"group_id", *group}}),
                                           {}};
  for (const json& entry : data_objects(reply.result)) {
    std::optional<std::string> id = read_id(entry, "user_id");
    if (!id) continue;
    // Each member keeps its entry's group id, or the one asked for when the entry has none; role
    // is kept as sent, without GBK conversion.
    reply.value.push_back({read_id(entry, "group_id").value_or(group_id), *id,
                           read_gbk(entry, "nickname"), read_gbk(entry, "card"),
                           read_plain(entry, "role")});
  }
  return reply;
}

ApiReply<std::string> OneBotClient::send_private_msg(const std::string& user_id, json message,
                                                     const std::string& group_id) {
  const std::optional<std::int64_t> user = id_number(user_id);
  if (!user) return bad_id<std::string>(user_id);
  json params = {{"user_id", *user}, {"message", std::move(message)}};
  // group_id is added only when given, which makes it a session message; either id that is not a
  // number fails without a call.
  if (!group_id.empty()) {
    const std::optional<std::int64_t> group = id_number(group_id);
    if (!group) return bad_id<std::string>(group_id);
    params["group_id"] = *group;
  }
  return with_message_id(call("send_private_msg", std::move(params)));
}

ApiReply<std::string> OneBotClient::send_group_msg(const std::string& group_id, json message) {
  const std::optional<std::int64_t> group = id_number(group_id);
  if (!group) return bad_id<std::string>(group_id);
  return with_message_id(
      call("send_group_msg", {{"group_id", *group}, {"message", std::move(message)}}));
}

ApiResult OneBotClient::set_group_add_request(const std::string& flag, bool approve,
                                              const std::string& gbk_reason) {
  json params = {{"flag", flag}, {"sub_type", "add"}, {"approve", approve}};
  // The reason is sent only with a refusal, turned from GBK into UTF-8.
  if (!approve) params["reason"] = gbk_to_utf8(gbk_reason);
  return call("set_group_add_request", std::move(params));
}

ApiResult OneBotClient::set_group_kick(const std::string& group_id, const std::string& user_id,
                                       bool reject_add_request) {
  const std::optional<std::int64_t> group = id_number(group_id);
  const std::optional<std::int64_t> user = id_number(user_id);
  // Both ids must read as numbers, and the failure names both.
  if (!group || !user) return ApiResult::failure("not a number: " + group_id + " / " + user_id);
  return call(
      "set_group_kick",
      {{"group_id", *group}, {"user_id", *user}, {"reject_add_request", reject_add_request}});
}

}  // namespace novrel::onebot
