// mutex_test_server: serves one mutex, named on the command line, on
// localhost (port 3883 unless a second argument gives one), for ever.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/help_option.h"
#include "core/connection.h"
#include "core/mutex.h"

int main(int argc, char *argv[]) {
  if (argc < 2 || argc > 3 || dulo_help_requested(argc, argv)) {
    std::fprintf(stderr, "Usage: %s mutex_name [port]\n", argv[0]);
    return argc >= 2 && dulo_help_requested(argc, argv) ? 0 : 1;
  }
  int port = dulo_DEFAULT_LISTEN_PORT_NO;
  if (argc == 3) {
    char *end = nullptr;
    const long p = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || p < 1 || p > 65535) {
      std::fprintf(stderr, "%s: the port is a number from 1 to 65535, not %s\n", argv[0], argv[2]);
      return 1;
    }
    port = static_cast<int>(p);
  }
  const std::string listen = "localhost:" + std::to_string(port);
  dulo_Connection *c = dulo_create_server_connection(listen.c_str());
  dulo_Mutex_Server server(argv[1], c);
  // Each pass waits on the connection (at most 100 ms) instead of spinning.
  const timeval wait = {0, 100000};
  for (;;) server.mainloop(&wait);
}
