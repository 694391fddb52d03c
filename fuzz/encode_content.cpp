// The content encoder on arbitrary bytes (robot name before the first zero byte, message text
// after it): no crash, and the items never end with a face or a bare byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/outgoing/content_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view name =
      cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? input : input.substr(cut + 1);
  const std::string items = novrel::encode_content(text, name);
  if (!items.empty() && !std::string_view(items).ends_with("\\\"")) std::abort();
  return 0;
}
