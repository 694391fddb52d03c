#include <cstdio>

int main() {
  std::puts("NovrelQQ机器人 V2.0");
  return 0;
}
