// "复读": says the rest of the message back. Its argument runs to the end of the message;
// with nothing after the keyword it has no answer.
#include <string>

#include "gbk_text.h"
#include "novrel_plugin.h"

// Optional: the interface version this plug-in was written for.
NOVREL_PLUGIN_EXPORT int abi_version(void) {
  return NOVREL_PLUGIN_ABI_VERSION;
}

NOVREL_PLUGIN_EXPORT const char* info(void) {
  static const std::string text =
      sample_plugin::gbk("复读机,1.0,Novrel,把你说的话复读一遍,复读,内容, ");
  return text.c_str();
}

NOVREL_PLUGIN_EXPORT const char* plugmain(const char* argument) {
  static std::string answer;
  if (argument == nullptr || argument[0] == '\0') return nullptr;
  answer = argument;
  return answer.c_str();
}
