// Reading OneBot message frames: a typical short chat message, and long texts, whose robot text
// goes through the same \u reader as the WebQQ path.
#include <benchmark/benchmark.h>

#include <string>

#include "core/onebot/onebot_events.h"

namespace {

std::string message_frame(const std::string& text) {
  return R"({"self_id":1000000001,"user_id":2000000001,"time":1776056153,"message_id":145065637,)"
         R"("message_type":"group","sender":{"user_id":2000000001,"nickname":"昵称","card":""},)"
         R"("font":14,"sub_type":"normal","message":[{"type":"at","data":{"qq":"1000000001"}},)"
         R"({"type":"text","data":{"text":")" +
         text +
         R"("}},{"type":"face","data":{"id":"14"}}],"post_type":"message","group_id":3000000001})";
}

std::string chinese(int characters) {
  std::string text;
  for (int i = 0; i < characters; ++i) text += i % 10 == 9 ? "a" : "你";
  return text;
}

void ReadMessageFrame(benchmark::State& state) {
  const std::string frame = message_frame(chinese(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(novrel::onebot::read_frame(frame));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(ReadMessageFrame)->Arg(20)->Arg(500)->Arg(4500)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
