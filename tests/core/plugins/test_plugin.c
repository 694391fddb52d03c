/* Small plug-ins for the host's tests; TEST_PLUGIN_KIND picks the variant. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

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
#define BLOCKING 10    /* plugmain waits until the test releases it */
#define ABI_ONE 11     /* says abi_version 1 */
#define ABI_TWO 12     /* says abi_version 2 */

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
#elif TEST_PLUGIN_KIND == BLOCKING
  return "Blocking,1.0,tests,waits until released,block, , ";
#elif TEST_PLUGIN_KIND == ABI_ONE
  return "AbiOne,1.0,tests,says its interface version,abi1, , ";
#elif TEST_PLUGIN_KIND == ABI_TWO
  return "AbiTwo,2.0,tests,speaks a newer interface,abi2, , ";
#endif
}
#endif

#if TEST_PLUGIN_KIND == ABI_ONE
NOVREL_PLUGIN_EXPORT int abi_version(void) {
  return 1;
}
#elif TEST_PLUGIN_KIND == ABI_TWO
NOVREL_PLUGIN_EXPORT int abi_version(void) {
  return 2;
}
#endif

#if TEST_PLUGIN_KIND == BLOCKING
/* The test drives the blocking plug-in through these, on the same loaded library. */
static pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t state_changed = PTHREAD_COND_INITIALIZER;
static int blocked_calls = 0;
static int released = 0;

static void wait_until(int (*done)(void), int limit_ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += limit_ms / 1000;
  deadline.tv_nsec += (long)(limit_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (!done()) {
    if (pthread_cond_timedwait(&state_changed, &state_lock, &deadline) != 0 && !done()) return;
  }
}

static int is_released(void) {
  return released;
}

static int has_blocked_call(void) {
  return blocked_calls > 0;
}

/* Waits (at most limit_ms) until a plugmain call is blocked; 1 when one is. */
NOVREL_PLUGIN_EXPORT int test_wait_blocked(int limit_ms) {
  pthread_mutex_lock(&state_lock);
  wait_until(has_blocked_call, limit_ms);
  const int blocked = blocked_calls > 0;
  pthread_mutex_unlock(&state_lock);
  return blocked;
}

/* Calls blocked in plugmain now. */
NOVREL_PLUGIN_EXPORT int test_blocked_calls(void) {
  pthread_mutex_lock(&state_lock);
  const int blocked = blocked_calls;
  pthread_mutex_unlock(&state_lock);
  return blocked;
}

/* Lets every blocked call (and every later one) return. */
NOVREL_PLUGIN_EXPORT void test_release(void) {
  pthread_mutex_lock(&state_lock);
  released = 1;
  pthread_cond_broadcast(&state_changed);
  pthread_mutex_unlock(&state_lock);
}
#endif

#if TEST_PLUGIN_KIND != NO_PLUGMAIN
NOVREL_PLUGIN_EXPORT const char* plugmain(const char* argument) {
  static int calls = 0;
  static char answer[256];
  if (TEST_PLUGIN_KIND == NULL_ANSWER) return 0;
#if TEST_PLUGIN_KIND == BLOCKING
  pthread_mutex_lock(&state_lock);
  ++blocked_calls;
  pthread_cond_broadcast(&state_changed);
  {
    /* A test in another process learns that the call is blocked from this file. */
    const char* mark = getenv("NOVREL_TEST_BLOCKED_MARK");
    FILE* file = mark ? fopen(mark, "w") : 0;
    if (file) fclose(file);
  }
  wait_until(is_released, 60000);
  --blocked_calls;
  pthread_mutex_unlock(&state_lock);
#endif
  ++calls;
  snprintf(answer, sizeof answer, "%d:%s", calls, argument);
  return answer;
}
#endif
