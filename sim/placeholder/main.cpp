/*
 * Prints a notice and exits with status 1 to report failure.
 */
#include <cstdio>
int main() {
  std::puts("qqsim is not built yet");
  return 1;
}
