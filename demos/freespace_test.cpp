// freespace_test: stands in for the test of a motion-sensing remote whose
// support is not built into this system.
#include <cstdio>

#include "foundation/help_option.h"

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s\n"
                "Stands in for the test of a motion-sensing remote (its support is not built in).\n",
                argv[0]);
    return 0;
  }
  std::fprintf(stderr, "freespace_test: support for Freespace devices is not built in\n");
  return 255;
}
