// UTF-8 to GBK for the sample plug-ins, whose sources are UTF-8 while the robot speaks GBK.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace sample_plugin {

// GBK bytes of a UTF-8 text; a character GBK cannot hold is left out.
inline std::string gbk(std::string_view utf8) {
  iconv_t converter = iconv_open("CP936//IGNORE", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

// UTF-8 text of GBK bytes (for plug-ins that read the argument as characters).
inline std::string utf8(std::string_view gbk_text) {
  iconv_t converter = iconv_open("UTF-8//IGNORE", "CP936");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(gbk_text);
  std::string out(gbk_text.size() * 3 + 4, '\0');
  char* in_ptr = const_cast<char*>(gbk_text.data());
  std::size_t in_left = gbk_text.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace sample_plugin
