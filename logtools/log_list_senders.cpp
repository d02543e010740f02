// log_list_senders: walks the records of a log file to the end and reports
// whether it ended cleanly ("EOF") or not ("ERROR"). Exits with status 0 in
// every case.
#include <cstdio>

#include "logtools/log_walk.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage:  %s <filename>\n", argv[0]);
    return 0;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "Couldn't open \"%s\".\n", argv[1]);
    return 0;
  }
  dulo::logtools::list_to_end(in, stdout);
  std::fclose(in);
  return 0;
}
