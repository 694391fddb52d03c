// UTF-8 to GBK for the sample plug-ins, whose sources are UTF-8 while the robot speaks GBK.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace sample_plugin {

// `text` from encoding `from` into `to`; a character `to` cannot hold is left out. `growth`
// bounds how many output bytes one input byte can become. Unconverted when iconv lacks either.
inline std::string convert(std::string_view text, const char* to, const char* from,
                           std::size_t growth) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out(text.size() * growth + 4, '\0');
  char* in_ptr = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

// GBK bytes of a UTF-8 text; a character GBK cannot hold is left out.
inline std::string gbk(std::string_view utf8) {
  return convert(utf8, "CP936//IGNORE", "UTF-8", 2);
}

// UTF-8 text of GBK bytes (for plug-ins that read the argument as characters).
inline std::string utf8(std::string_view gbk_text) {
  return convert(gbk_text, "UTF-8//IGNORE", "CP936", 3);
}

}  // namespace sample_plugin
