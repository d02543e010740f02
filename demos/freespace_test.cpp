// freespace_test: stands in for the test of a motion-sensing remote whose
// support is not built into this system.
#include <cstdio>

int main(int, char *[]) {
  std::fprintf(stderr, "freespace_test: support for Freespace devices is not built in\n");
  return 255;
}
