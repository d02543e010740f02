// Every program answers -h and --help with its usage text and exit status 0;
// no device, host or file of any program is called "-h" or "--help".
#ifndef DULO_FOUNDATION_HELP_OPTION_H
#define DULO_FOUNDATION_HELP_OPTION_H

#include <cstring>

// True when any argument after the program name is -h or --help.
inline bool dulo_help_requested(int argc, char *argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  }
  return false;
}

#endif
