// The settings file reader on arbitrary bytes: no crash, and a saved file reads back to the
// same form (saving it again gives the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings/settings_file.h"
#include "core/text/charset.h"

namespace {

// Bytes 0x01..0x08 stand for the stored section and key names, so that short inputs reach
// the keys the reader looks for.
std::string with_names(std::string_view text) {
  static const std::string names[] = {
      novrel::utf8_to_gbk("[号码设置]\r\n不回复的号码="),
      novrel::utf8_to_gbk("[发言设置]\r\n"),
      novrel::utf8_to_gbk("字号="),
      novrel::utf8_to_gbk("是否随机颜色="),
      novrel::utf8_to_gbk("真"),
      novrel::utf8_to_gbk("[机器人设置]\r\n机器人姓名="),
      novrel::utf8_to_gbk("[回复设置]\r\n默认回复="),
      novrel::utf8_to_gbk("\r\n"),
  };
  std::string out;
  for (char c : text) {
    if (c >= 1 && c <= 8) {
      out += names[c - 1];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void check(std::string_view text) {
  using namespace novrel;
  SettingsForm form;
  form.blacklist = "hint";
  read_settings_text(text, form);
  const std::string saved = format_settings_text(form);
  SettingsForm reread;
  read_settings_text(saved, reread);
  if (format_settings_text(reread) != saved) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  check(with_names(text));
  return 0;
}
