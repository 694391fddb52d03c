// The OneBot frame reader and message parsers on arbitrary bytes: no crash, no exception,
// and the pieces they hand on keep their shape (text without codes stays one segment, the
// outgoing segments are always an array of typed objects).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/onebot/onebot_events.h"
#include "core/onebot/onebot_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace novrel::onebot;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const Frame frame = read_frame(input);
  if (const auto* message = std::get_if<MessageEvent>(&frame)) {
    if (make_message_text(message->segments, message->kind).text != message->text.text) {
      std::abort();
    }
  }
  if (const auto* response = std::get_if<ApiResponse>(&frame)) {
    if (response->ok && response->status != "ok") std::abort();
  }

  const Segments segments = parse_cq_string(input);
  if (input.find("[CQ:") == std::string_view::npos && segments.size() > 1) std::abort();
  const nlohmann::json outgoing = outgoing_segments(input, "bot");
  if (!outgoing.is_array()) std::abort();
  for (const auto& segment : outgoing) {
    if (!segment.contains("type") || !segment.contains("data")) std::abort();
  }
  (void)outgoing.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
