// What a long message costs on the poll thread: the \u decoder alone (against the first,
// quadratic one as the baseline) and a whole friend message from the poll reply to its log
// entry and reply call, written with escapes and in raw UTF-8. The goal: a 10,000-character
// message in under 2 ms. Each run first checks that the decoder's output equals the old one's.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/channel/event_decoder.h"
#include "core/channel/group_admin_requests.h"
#include "core/channel/poll_loop.h"
#include "core/channel/poll_reply.h"
#include "core/common/message_log_sink.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/robot/reply_rules.h"
#include "core/robot/robot_events.h"
#include "core/settings/robot_settings.h"
#include "core/text/charset.h"
#include "core/text/unescape.h"
#include "support/quadratic_unescape.h"

namespace novrel {
namespace {

// A message of `count` characters: mostly Chinese, some ASCII, written as \u escapes.
std::string escaped_message(std::size_t count) {
  std::mt19937 random(7);
  std::string text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    if (random() % 5 == 0) {
      text += static_cast<char>('a' + random() % 26);
      continue;
    }
    const unsigned unit = 0x4E00 + static_cast<unsigned>(random() % 0x51A5);
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) text += kHex[(unit >> shift) & 0xF];
  }
  return text;
}

void BM_UnescapeUnicode(benchmark::State& state) {
  const std::string text = escaped_message(static_cast<std::size_t>(state.range(0)));
  if (unescape_unicode(text) != testing::quadratic_unescape_unicode(text)) {
    state.SkipWithError("output differs from the quadratic decoder");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(unescape_unicode(text));
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_UnescapeUnicode)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_QuadraticUnescapeBaseline(benchmark::State& state) {
  const std::string text = escaped_message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(testing::quadratic_unescape_unicode(text));
}
BENCHMARK(BM_QuadraticUnescapeBaseline)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

class NumberLookup : public ContactLookup {
 public:
  std::string lookup_number(const std::string&, int) override { return "10001"; }
  std::string lookup_nick(const std::string&) override { return "nick"; }
};
class DiscardingSinks : public MessageReplier, public MessageLogSink, public OutgoingQueue {
 public:
  void reply_to_friend(const std::string&, const std::string&, const std::string& text) override {
    bytes += text.size();
  }
  void reply_to_group(const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&) override {}
  void reply_to_session(const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
  void add_message_box_entry(const std::string&, const std::string& text) override {
    bytes += text.size();
  }
  using OutgoingQueue::enqueue_send;
  void enqueue_send(SendQueueItem) override {}
  std::size_t bytes = 0;
};
class NoWeb : public WebClient {
 public:
  WebResult access(const WebRequest&) override { return {}; }
  std::string read_file(const std::string&, int) override { return {}; }
};

std::string friend_reply(const std::string& text) {
  return R"({"retcode":0,"result":[{"poll_type":"message","value":{"msg_id":5596,"from_uin":2741929222,"to_uin":1070772010,"msg_id2":906644,"msg_type":9,"reply_ip":176882138,"time":1361752621,"content":[["font",{"size":10,"color":"808080","style":[0,0,0],"name":"\u65B0\u5B8B\u4F53"}],")" +
         text + "\"]}}]}";
}

// From the reply bytes to the log entry and the reply call, as the poll thread does it.
void decode_whole_reply(benchmark::State& state, const std::string& reply) {
  NoWeb web;
  ServerSettings servers = ServerSettings::defaults();
  SessionState session;
  SettingsHub hub;
  RobotSettings settings;
  settings.auto_reply = true;
  hub.robot.publish(settings);
  NumberLookup lookups;
  DiscardingSinks sinks;
  GroupAdminRequests admin{Services{web, servers, session}};
  RobotEvents robot{RobotEventLinks{hub, lookups, admin, sinks, sinks, sinks}};
  EventDecoder decoder{robot};
  for (auto _ : state) {
    for (const std::string& element : poll_reply_elements(poll_reply_as_gbk(reply))) {
      const PollElementAction action = classify_poll_element(element);
      if (action.type == PollElementAction::Type::Decode)
        decoder.decode_event(element, action.kind);
    }
  }
  if (sinks.bytes == 0) state.SkipWithError("nothing was decoded");
}

void BM_FriendMessageEscaped(benchmark::State& state) {
  decode_whole_reply(state,
                     friend_reply(escaped_message(static_cast<std::size_t>(state.range(0)))));
}
BENCHMARK(BM_FriendMessageEscaped)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FriendMessageRawUtf8(benchmark::State& state) {
  const std::string gbk =
      unescape_unicode(escaped_message(static_cast<std::size_t>(state.range(0))));
  decode_whole_reply(state, friend_reply(gbk_to_utf8(gbk)));
}
BENCHMARK(BM_FriendMessageRawUtf8)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace novrel

BENCHMARK_MAIN();
