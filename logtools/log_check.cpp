// log_check: lists the records of a log file (type, sender, payload length,
// time) or, with -s, summarises it (first and last time stamp, duration,
// record rate). Exits with status 0 in every case.
#include <cstdio>
#include <cstring>

#include "foundation/help_option.h"
#include "logtools/log_walk.h"

namespace {

void usage(const char *program) {
  std::fprintf(stderr, "Usage:  %s [-n|-s] <filename>\n", program);
  std::fprintf(stderr, "    -n:  Print names instead of numbers.\n");
  std::fprintf(stderr, "    -s:  Summary only, start/end/duration\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  if (argc < 2) {
    usage(argv[0]);
    return 0;
  }
  if (std::strcmp(argv[1], "-n") == 0) {
    std::fprintf(stderr, "FATAL ERROR:  Name mode not implemented.\n");
    return 0;
  }
  const bool summary = std::strcmp(argv[1], "-s") == 0;
  if (summary && argc < 3) {
    usage(argv[0]);
    return 0;
  }
  const char *name = summary ? argv[2] : argv[1];
  std::FILE *in = std::fopen(name, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "Couldn't open \"%s\".\n", name);
    return 0;
  }
  if (summary) {
    dulo::logtools::check_summary(in, stdout);
  } else {
    dulo::logtools::check_listing(in, stdout);
  }
  std::fclose(in);
  return 0;
}
