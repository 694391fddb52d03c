/*
 * Tests OneBotClient over real WebSockets. In forward mode it dials a WsTestServer, whose callback
 * sees each outgoing frame and returns the frames to send back. In reverse mode it listens, and a
 * ReverseClient plays the implementation. A Recorder collects the three handler callbacks (events,
 * link states, notes) under one mutex and lets the test thread wait up to kDeadline. The tests
 * cover answers routed back to call or call_async by their echo field, failure text, timeouts, the
 * typed API helpers, reconnecting after drops or missed heartbeats, oversize frames, and token
 * checks in both directions.
 */
#include "core/onebot/onebot_connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/onebot/onebot_api.h"
#include "core/text/charset.h"
#include "ws_test_server.h"

namespace novrel::onebot {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::kDeadline;
using testing::WsTestServer;

// What the client reported, in order; waits have a deadline.
class Recorder {
 public:
  // Each handler runs on the client's side and only appends to its list through add. The lambdas
  // capture this, so the Recorder must outlive the client; every test declares it first.
  OneBotClient::Handlers handlers() {
    return {[this](Frame&& frame) { add([&] { events_.push_back(std::move(frame)); }); },
            [this](const LinkStatus& status) { add([&] { states_.push_back(status); }); },
            [this](const std::string& note) { add([&] { notes_.push_back(note); }); }};
  }
  // The `nth` (1-based) report of `state`, or nullopt when it did not come in time.
  std::optional<LinkStatus> wait_for(LinkState state, std::size_t nth = 1) {
    // The predicate rescans the whole list on every wake-up and counts matches, so reports that
    // came before the wait began still count. For example, nth = 2 with Connected needs two
    // Connected entries in states_.
    std::unique_lock lock(mutex_);
    std::optional<LinkStatus> found;
    changed_.wait_for(lock, kDeadline, [&] {
      std::size_t seen = 0;
      for (const LinkStatus& status : states_) {
        if (status.state == state && ++seen == nth) found = status;
      }
      return found.has_value();
    });
    return found;
  }
  // Scans all events on each wake-up and keeps overwriting found, so it returns the last frame of
  // type T present when the predicate succeeds.
  template <typename T>
  std::optional<T> wait_for_event() {
    std::unique_lock lock(mutex_);
    std::optional<T> found;
    changed_.wait_for(lock, kDeadline, [&] {
      for (const Frame& frame : events_) {
        if (std::holds_alternative<T>(frame)) found = std::get<T>(frame);
      }
      return found.has_value();
    });
    return found;
  }
  // True once any note contains part as a substring; false if none does before kDeadline.
  bool wait_for_note(const std::string& part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] {
      for (const std::string& note : notes_) {
        if (note.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  // Hands back a copy taken under the lock, so the caller can iterate while the client keeps
  // reporting.
  std::vector<LinkStatus> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  // Applies the change under the lock, then notifies after releasing it, so a woken waiter can
  // take the mutex at once and see the new entry.
  template <typename Change>
  void add(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> events_;
  std::vector<LinkStatus> states_;
  std::vector<std::string> notes_;
};

ConnectionOptions forward_to(const WsTestServer& server, std::string token = {}) {
  ConnectionOptions options =
      *forward_options("ws://127.0.0.1:" + std::to_string(server.port()) + "/", std::move(token));
  options.backoff_base = milliseconds(5);
  options.backoff_max = milliseconds(20);
  return options;
}

// A call that never completes becomes a failed ApiResult rather than blocking the test forever.
ApiResult wait_result(std::future<ApiResult>& future) {
  if (future.wait_for(kDeadline) != std::future_status::ready) {
    return ApiResult::failure("test: the call never finished");
  }
  return future.get();
}

// The promise is shared with the callback, which can run on another thread after this function
// returns, so it stays alive until the result is set.
std::future<ApiResult> call_later(OneBotClient& client, const std::string& action,
                                  json params = json::object(),
                                  milliseconds timeout = milliseconds(10000)) {
  auto promise = std::make_shared<std::promise<ApiResult>>();
  std::future<ApiResult> future = promise->get_future();
  client.call_async(action, std::move(params), timeout,
                    [promise](ApiResult result) { promise->set_value(std::move(result)); });
  return future;
}

// Copies the request's echo into the reply, which is how the client pairs an answer with its
// pending call.
json answer_to(const json& request, json data, std::string status = "ok", int retcode = 0) {
  return {{"status", status}, {"retcode", retcode}, {"data", data}, {"echo", request["echo"]}};
}

// The heartbeat announces a 20 ms interval. MissedHeartbeatsCountAsALostLink sends it once and
// waits for the client to give up.
const std::string kHeartbeat =
    R"({"post_type":"meta_event","meta_event_type":"heartbeat","interval":20,"self_id":1})";
const std::string kFriendMessage =
    R"({"post_type":"message","message_type":"private","sub_type":"friend","self_id":1,"user_id":2,"message":"later"})";

// Each next() doubles the wait from the base: 1000, 2000, …, 32000. Doubling again would give
// 64000, so the wait is capped at 60000 and stays there. reset() returns to the base.
TEST(OneBotLink, BackoffDoublesUpToItsMaximumAndStartsOver) {
  Backoff backoff(milliseconds(1000), milliseconds(60000));
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(static_cast<long>(backoff.next().count()));
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), milliseconds(1000));
}

// A missing port defaults to 80, and a bracketed IPv6 host loses its brackets. An http scheme, an
// empty host, port 0, port 99999 and a non-numeric port are all rejected. tokens_match needs equal
// strings, and an empty token does not match a non-empty one.
TEST(OneBotLink, ForwardAddressesAndTokens) {
  const auto options = forward_options("ws://example.org:6700/onebot", "t");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->host, "example.org");
  EXPECT_EQ(options->port, 6700);
  EXPECT_EQ(options->path, "/onebot");
  EXPECT_EQ(forward_options("ws://[::1]:3001", "")->host, "::1");
  EXPECT_EQ(forward_options("ws://host", "")->port, 80);
  for (const char* bad :
       {"http://host:1/", "ws://:80/", "ws://host:0/", "ws://host:99999/", "ws://host:x/"}) {
    EXPECT_FALSE(forward_options(bad, "")) << bad;
  }
  EXPECT_TRUE(tokens_match("sekrit", "sekrit"));
  EXPECT_FALSE(tokens_match("sekrit", "sekrit2"));
  EXPECT_FALSE(tokens_match("", "sekrit"));
}

// The server holds back until both calls arrive. It then sends a reply with an array echo, the
// second call's answer, a reply with a numeric echo, and last the first call's answer. Each real
// answer's data is its action name, so a and b prove the pairing went by echo and not by arrival
// order. The two strays must produce the "answer without a matching call" note.
TEST(OneBotLink, AnswersAreMatchedByEchoWhateverTheirOrder) {
  // Holds the two calls, then answers them last-first, with strays around them.
  std::vector<json> held;  // server thread only
  WsTestServer server([&](const std::string& frame) {
    held.push_back(json::parse(frame));
    if (held.size() < 2) return std::vector<std::string>{};
    return std::vector<std::string>{
        json({{"status", "ok"}, {"retcode", 0}, {"echo", json::array({held[0]["echo"]})}}).dump(),
        answer_to(held[1], held[1]["action"]).dump(),
        json({{"status", "ok"}, {"retcode", 0}, {"echo", 1}}).dump(),
        answer_to(held[0], held[0]["action"]).dump()};
  });
  Recorder recorder;
  OneBotClient client(forward_to(server, "sekrit"), recorder.handlers());
  ASSERT_EQ(client.start(), "");
  ASSERT_TRUE(recorder.wait_for(LinkState::Connected));
  // authorization(0) is the header seen on the first connection; a configured token goes out as a
  // Bearer header.
  EXPECT_EQ(server.authorization(0), "Bearer sekrit");

  auto first = call_later(client, "first");
  auto second = call_later(client, "second");
  const ApiResult a = wait_result(first);
  const ApiResult b = wait_result(second);
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.data, "first");
  EXPECT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.data, "second");
  EXPECT_TRUE(recorder.wait_for_note("answer without a matching call"));
}

TEST(OneBotLink, FailuresAndTimeOutsAreReportedWithTheirDetails) {
  WsTestServer server([](const std::string& frame) {
    const json request = json::parse(frame);
    if (request["action"] == "silent") return std::vector<std::string>{};
    json answer = answer_to(request, nullptr, "failed", 100);
    answer["wording"] = "发送失败";
    answer["msg"] = "SEND_MSG_API_ERROR";
    return std::vector<std::string>{answer.dump()};
  });
  Recorder recorder;
  OneBotClient client(forward_to(server), recorder.handlers());
  // Before start there is no link, so a call fails at once instead of waiting for its timeout.
  EXPECT_EQ(client.call("early", json::object()).error, "not connected");
  ASSERT_EQ(client.start(), "");
  ASSERT_TRUE(recorder.wait_for(LinkState::Connected));
  EXPECT_EQ(server.authorization(0), "(none)");

  const ApiResult failed = client.call("send_msg", json::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.retcode, 100);
  // The error joins the status, the retcode, msg, and wording in parentheses. The wording is
  // compared after utf8_to_gbk, so the client converts incoming text to GBK.
  EXPECT_EQ(failed.error,
            "status failed, retcode 100: SEND_MSG_API_ERROR (" + utf8_to_gbk("发送失败") + ")");

  // The server ignores "silent". The 30 ms timeout ends the call, and the error reports that
  // value.
  const ApiResult silent = client.call("silent", json::object(), milliseconds(30));
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.error, "no answer within 30 ms");
}

TEST(OneBotLink, TypedCallsSendNumbersAndReadTheAnswers) {
  WsTestServer server([](const std::string& frame) {
    const json request = json::parse(frame);
    const std::string action = request["action"];
    json data = nullptr;
    if (action == "get_login_info") {
      data = {{"user_id", 1000000001}, {"nickname", "机器人"}};
    } else if (action == "get_friend_list") {
      // Of three entries, one lacks a user_id and one is a bare number. Only the well-formed entry
      // is kept, so the size is 1.
      data = json::parse(R"([{"user_id":123456789,"nickname":"昵称","remark":"备注"},
                             {"nickname":"no id"},7])");
    } else if (action == "get_group_list") {
      // group_id arrives as a JSON string here but as a number in the member list. Both come out
      // as the same decimal string.
      data = json::parse(R"([{"group_id":"3000000001","group_name":"测试群","member_count":1}])");
    } else if (action == "get_group_member_list") {
      data = json::parse(R"([{"group_id":3000000001,"user_id":2000000001,"nickname":"Mr.ling",
                              "card":"","level":0,"role":"member"}])");
    } else if (action == "send_private_msg" || action == "send_group_msg") {
      // The negative message_id comes back from send_private_msg as the string "-2147250803".
      data = {{"message_id", -2147250803}};
    }
    return std::vector<std::string>{answer_to(request, data).dump()};
  });
  Recorder recorder;
  OneBotClient client(forward_to(server), recorder.handlers());
  ASSERT_EQ(client.start(), "");
  ASSERT_TRUE(recorder.wait_for(LinkState::Connected));

  const auto login = client.get_login_info();
  EXPECT_EQ(login.value.user_id, "1000000001");
  EXPECT_EQ(login.value.nickname, utf8_to_gbk("机器人"));
  const auto friends = client.get_friend_list();
  ASSERT_EQ(friends.value.size(), 1u);
  EXPECT_EQ(friends.value[0].remark, utf8_to_gbk("备注"));
  const auto groups = client.get_group_list();
  ASSERT_EQ(groups.value.size(), 1u);
  EXPECT_EQ(groups.value[0].group_id, "3000000001");
  const auto members = client.get_group_member_list("3000000001");
  ASSERT_EQ(members.value.size(), 1u);
  EXPECT_EQ(members.value[0].user_id, "2000000001");
  EXPECT_EQ(members.value[0].role, "member");

  const json hello = outgoing_segments(utf8_to_gbk("你好[bq14]"), "");
  // The string ids are sent as JSON numbers, and the third argument adds the group id to the
  // private-message request, as the frame checks below show.
  EXPECT_EQ(client.send_private_msg("2000000001", hello, "3000000001").value, "-2147250803");
  EXPECT_TRUE(client.send_group_msg("3000000001", hello).result.ok);
  EXPECT_TRUE(client.set_group_add_request("3000000001|17180", false, utf8_to_gbk("不行")).ok);
  EXPECT_TRUE(client.set_group_kick("3000000001", "2000000001").ok);
  // "12a" fails number conversion before anything is sent. That is why exactly eight frames are
  // expected: login, friends, groups, members, the private send, the group send, the request
  // answer and the kick.
  EXPECT_EQ(client.send_group_msg("12a", hello).result.error, "not a number: 12a");

  ASSERT_TRUE(server.wait_for_frames(8));
  const std::vector<std::string> frames = server.frames();
  // frames[4] is the fifth frame sent, the send_private_msg request.
  const json session = json::parse(frames[4])["params"];
  EXPECT_EQ(session["user_id"], 2000000001);
  EXPECT_EQ(session["group_id"], 3000000001);
  EXPECT_EQ(session["message"], hello);
  EXPECT_EQ(json::parse(frames[5])["params"]["group_id"], 3000000001);
  // The reason reaches the wire as UTF-8 although it was passed in GBK, and sub_type "add" is
  // filled in by the client.
  EXPECT_EQ(json::parse(frames[6])["params"], json({{"flag", "3000000001|17180"},
                                                    {"sub_type", "add"},
                                                    {"approve", false},
                                                    {"reason", "不行"}}));
  // The kick sends reject_add_request as false when it is not given.
  EXPECT_EQ(
      json::parse(frames[7])["params"],
      json({{"group_id", 3000000001}, {"user_id", 2000000001}, {"reject_add_request", false}}));
  // Every request carries a string echo, including the four typed reads.
  for (const std::string& frame : frames) {
    EXPECT_TRUE(json::parse(frame)["echo"].is_string()) << frame;
  }
}

// The server never answers, so the call is still pending when the link drops. It must fail with
// "connection lost". The client must then report Lost, reconnect to a second Connected, and open a
// second connection on the server.
TEST(OneBotLink, ADroppedLinkFailsPendingCallsAndReconnects) {
  WsTestServer server;  // never answers
  Recorder recorder;
  OneBotClient client(forward_to(server), recorder.handlers());
  ASSERT_EQ(client.start(), "");
  ASSERT_TRUE(recorder.wait_for(LinkState::Connected));
  auto hanging = call_later(client, "get_status");
  // Waiting for the frame ensures the call is really pending before the drop.
  ASSERT_TRUE(server.wait_for_frames(1));
  server.drop();
  const ApiResult result = wait_result(hanging);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("connection lost"), std::string::npos) << result.error;
  EXPECT_TRUE(recorder.wait_for(LinkState::Lost));
  EXPECT_TRUE(recorder.wait_for(LinkState::Connected, 2));
  EXPECT_TRUE(server.wait_for_open(2));
}

TEST(OneBotLink, MissedHeartbeatsCountAsALostLink) {
  WsTestServer server;
  Recorder recorder;
  OneBotClient client(forward_to(server), recorder.handlers());
  ASSERT_EQ(client.start(), "");
  ASSERT_TRUE(server.wait_for_open(1));
  // One heartbeat with a 20 ms interval and then silence. The lost reason says 60 ms, three times
  // the announced interval. The heartbeat itself is still delivered as an event.
  server.send(kHeartbeat);  // announces the next one within 20 ms; none follows
  const auto lost = recorder.wait_for(LinkState::Lost);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, "no heartbeat for 60 ms");
  EXPECT_TRUE(recorder.wait_for_event<HeartbeatEvent>());
  EXPECT_TRUE(recorder.wait_for(LinkState::Connected, 2));
}

TEST(OneBotLink, BadAndOversizeFramesLoseNoLaterMessage) {
  WsTestServer server;
  Recorder recorder;
  ConnectionOptions options = forward_to(server);
  // With a 1024-byte limit, the 2048-byte frame below drops the link. The two bad frames before it
  // are only skipped with a note each.
  options.max_frame_bytes = 1024;
  OneBotClient client(options, recorder.handlers());
  ASSERT_EQ(client.start(), "");
  ASSERT_TRUE(server.wait_for_open(1));
  server.send("not json at all");
  // A non-numeric user_id counts as no user_id, and the frame is skipped with that note.
  server.send("{\"post_type\":\"message\",\"message_type\":\"private\",\"user_id\":\"x\"}");
  server.send(std::string(2048, '['));
  const auto lost = recorder.wait_for(LinkState::Lost);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, "frame over the size limit");
  EXPECT_TRUE(recorder.wait_for_note("frame skipped: not JSON"));
  EXPECT_TRUE(recorder.wait_for_note("frame skipped: message without a user_id"));

  // After the reconnect, a normal message still arrives, so nothing sent after the bad frames is
  // lost.
  ASSERT_TRUE(server.wait_for_open(2));
  server.send(kFriendMessage);
  const auto message = recorder.wait_for_event<MessageEvent>();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text.text, "later\"");
}

TEST(OneBotLink, RefusedTokensAreAuthenticationFailures) {
  // A 401 or 403 on the upgrade gives AuthFailed with the HTTP status in the reason, and the
  // client is not connected.
  for (const unsigned status : {401u, 403u}) {
    SCOPED_TRACE(status);
    WsTestServer server({}, status);
    Recorder recorder;
    OneBotClient client(forward_to(server, "wrong"), recorder.handlers());
    ASSERT_EQ(client.start(), "");
    const auto refused = recorder.wait_for(LinkState::AuthFailed);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "HTTP " + std::to_string(status) + " on the upgrade");
    EXPECT_FALSE(client.connected());
  }
  // NapCat lets the upgrade through, then says so in a frame and closes.
  WsTestServer napcat;
  Recorder recorder;
  OneBotClient client(forward_to(napcat, "wrong"), recorder.handlers());
  ASSERT_EQ(client.start(), "");
  ASSERT_TRUE(napcat.wait_for_open(1));
  // A failed reply with retcode 1403 and a null echo, followed by a close, is reported as
  // AuthFailed. describe prefixes the reason with the access-token text.
  napcat.send_and_close(
      R"({"status":"failed","retcode":1403,"data":null,"message":"token验证失败","wording":"token验证失败","echo":null})");
  const auto refused = recorder.wait_for(LinkState::AuthFailed);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, "retcode 1403: token验证失败");
  EXPECT_EQ(describe(*refused), "OneBot: access token refused (retcode 1403: token验证失败)");
  // The close after the refusal must never be reported as a lost link.
  for (const LinkStatus& status : recorder.states()) EXPECT_NE(status.state, LinkState::Lost);
}

// Reverse mode: a test client plays the implementation connecting to the robot.
struct ReverseClient {
  testing::net::io_context io;
  testing::websocket::stream<testing::tcp::socket> ws{io};
  // Stays 0 when the handshake succeeds; otherwise it takes the HTTP status of the refusal.
  unsigned refused_status = 0;

  bool connect(std::uint16_t port, const std::string& target,
               const std::optional<std::string>& authorization) {
    ws.next_layer().connect({testing::net::ip::make_address("127.0.0.1"), port});
    ws.set_option(testing::websocket::stream_base::decorator(
        [authorization](testing::websocket::request_type& request) {
          request.set("X-Self-ID", "1000000001");
          request.set("x-client-role", "Universal");
          if (authorization) request.set(testing::http::field::authorization, *authorization);
        }));
    // The asynchronous handshake: it hands back the refusal's status where the blocking one
    // of this Boost version does not.
    testing::websocket::response_type response;
    boost::system::error_code error;
    ws.async_handshake(response, "127.0.0.1", target,
                       [&error](boost::system::error_code result) { error = result; });
    // run returns once the handshake handler has run, since it is the only queued work. restart
    // readies io for any later run.
    io.run();
    io.restart();
    if (error) refused_status = response.result_int();
    return !error;
  }
};

ConnectionOptions reverse_on(const std::string& host, std::string token) {
  ConnectionOptions options;
  options.mode = LinkMode::Reverse;
  options.host = host;
  // Port 0 leaves the listening port open, and the tests read the actual one through
  // listening_port().
  options.port = 0;
  options.token = std::move(token);
  return options;
}

// The token is accepted as a Bearer or Token header, or as an access_token query parameter, on any
// path. A wrong, empty or longer token is refused with 403; no credentials at all gets 401.
TEST(OneBotReverseLink, OnlyTheRightTokenGetsIn) {
  Recorder recorder;
  OneBotClient client(reverse_on("127.0.0.1", "sekrit"), recorder.handlers());
  ASSERT_EQ(client.start(), "");
  struct Case {
    std::string target;
    std::optional<std::string> authorization;
    unsigned refused;  // 0: let in
  };
  const std::vector<Case> cases = {
      {"/", "Bearer sekrit", 0},
      {"/onebot", "Token sekrit", 0},
      {"/?access_token=sekrit", std::nullopt, 0},
      {"/", "Bearer wrong", 403},
      {"/", "Bearer ", 403},
      {"/", "Bearer sekrit2", 403},
      {"/?access_token=wrong", std::nullopt, 403},
      {"/", std::nullopt, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.authorization.value_or("(no header)"));
    ReverseClient implementation;
    EXPECT_EQ(implementation.connect(client.listening_port(), c.target, c.authorization),
              c.refused == 0);
    EXPECT_EQ(implementation.refused_status, c.refused);
  }
}

// Once the implementation is in, a call flows out and its answer and an event flow back on the
// same socket. A normal close from the implementation is reported as Lost.
TEST(OneBotReverseLink, AnAcceptedImplementationCarriesCallsAndEvents) {
  Recorder recorder;
  OneBotClient client(reverse_on("127.0.0.1", "sekrit"), recorder.handlers());
  ASSERT_EQ(client.start(), "");
  ReverseClient implementation;
  ASSERT_TRUE(implementation.connect(client.listening_port(), "/", "Token sekrit"));
  ASSERT_TRUE(recorder.wait_for(LinkState::Connected));

  auto pending = call_later(client, "get_login_info");
  testing::beast::flat_buffer buffer;
  // Reads the one request the pending call sent, so its echo can be copied into the answer.
  implementation.ws.read(buffer);
  const json request = json::parse(testing::beast::buffers_to_string(buffer.data()));
  EXPECT_EQ(request["action"], "get_login_info");
  implementation.ws.write(testing::net::buffer(answer_to(request, {{"user_id", 1}}).dump()));
  implementation.ws.write(testing::net::buffer(kFriendMessage));
  EXPECT_TRUE(wait_result(pending).ok);
  EXPECT_TRUE(recorder.wait_for_event<MessageEvent>());

  implementation.ws.close(testing::websocket::close_code::normal);
  EXPECT_TRUE(recorder.wait_for(LinkState::Lost));
}

// start refuses an address that is not loopback when the token is empty, and refuses a host that
// is not an IP address. On loopback an empty token is allowed, and an implementation gets in with
// no credentials.
TEST(OneBotReverseLink, ListeningBeyondLoopbackNeedsAToken) {
  Recorder recorder;
  OneBotClient open(reverse_on("0.0.0.0", ""), recorder.handlers());
  EXPECT_EQ(open.start(), "listening on 0.0.0.0 (not loopback) needs an access token");
  OneBotClient bad(reverse_on("not-an-address", ""), recorder.handlers());
  EXPECT_EQ(bad.start(), "not an IP address: not-an-address");
  OneBotClient loopback(reverse_on("127.0.0.1", ""), recorder.handlers());
  EXPECT_EQ(loopback.start(), "");
  ReverseClient implementation;
  EXPECT_TRUE(implementation.connect(loopback.listening_port(), "/", std::nullopt));
}

}  // namespace
}  // namespace novrel::onebot
