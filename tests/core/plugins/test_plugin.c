/* Small plug-ins for the host's tests; TEST_PLUGIN_KIND picks the variant. */
#include <stdio.h>

#include "novrel_plugin.h"

#define COUNTER 1      /* answers "<calls>:<argument>" */
#define SIX_FIELDS 2
#define EIGHT_FIELDS 3
#define EMPTY_THIRD 4
#define NO_INFO 5
#define NULL_INFO 6
#define NULL_ANSWER 7
#define NO_PLUGMAIN 8
#define TRAILING_COMMA 9

#if TEST_PLUGIN_KIND != NO_INFO
NOVREL_PLUGIN_EXPORT const char* info(void) {
#if TEST_PLUGIN_KIND == COUNTER
  return "Counter,1.0,tests,counts its calls,count, , ";
#elif TEST_PLUGIN_KIND == SIX_FIELDS
  return "Six,1.0,tests,six fields,six, ";
#elif TEST_PLUGIN_KIND == EIGHT_FIELDS
  return "Eight,1.0,tests,eight fields,eight, , ,x";
#elif TEST_PLUGIN_KIND == EMPTY_THIRD
  return "Empty,1.0,,empty author,empty, , ";
#elif TEST_PLUGIN_KIND == NULL_INFO
  return 0;
#elif TEST_PLUGIN_KIND == NULL_ANSWER
  return "Silent,1.0,tests,never answers,silent, , ";
#elif TEST_PLUGIN_KIND == NO_PLUGMAIN
  return "Mute,1.0,tests,has no plugmain,mute, , ";
#elif TEST_PLUGIN_KIND == TRAILING_COMMA
  return "Trailing,1.0,tests,comma at the end,trail,p,e,";
#endif
}
#endif

#if TEST_PLUGIN_KIND != NO_PLUGMAIN
NOVREL_PLUGIN_EXPORT const char* plugmain(const char* argument) {
  static int calls = 0;
  static char answer[256];
  if (TEST_PLUGIN_KIND == NULL_ANSWER) return 0;
  ++calls;
  snprintf(answer, sizeof answer, "%d:%s", calls, argument);
  return answer;
}
#endif
