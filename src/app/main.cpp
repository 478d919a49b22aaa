#include <cstdio>

int main() {
  std::printf("kalvoro %s\n", KALVORO_VERSION);
  return 0;
}
