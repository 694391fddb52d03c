// "报时": answers the local date and time. A command without argument.
#include <time.h>

#include <cstdio>
#include <string>

#include "gbk_text.h"
#include "novrel_plugin.h"

NOVREL_PLUGIN_EXPORT const char* info(void) {
  static const std::string text = sample_plugin::gbk("报时,1.0,Novrel,告诉你现在的时间,报时, , ");
  return text.c_str();
}

NOVREL_PLUGIN_EXPORT const char* plugmain(const char*) {
  // Static so the returned pointer stays valid after the call, as the plug-in interface requires.
  static std::string answer;
  const time_t now = time(nullptr);
  struct tm local {};
  // localtime_r fills a caller-owned tm rather than shared storage. tm_year counts from 1900 and
  // tm_mon from 0, hence the corrections in the format.
  localtime_r(&now, &local);
  char digits[64];
  std::snprintf(digits, sizeof digits, "%d年%d月%d日 %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  answer = sample_plugin::gbk(std::string("现在是") + digits);
  return answer.c_str();
}
