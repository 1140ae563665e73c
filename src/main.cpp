#include <cstdio>

int main() {
  std::printf("Ombrel Vexlor %s\n", OV_VERSION);
  return 0;
}
