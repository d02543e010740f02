// device_logger: connects to one or more devices of a server as a client and
// lets the connection log every message it receives into one file, until ^C.
// All devices share one connection, named by the first device at the server.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/file_connection.h"
#include "core/tracker.h"
#include "foundation/time_value.h"

namespace {

volatile sig_atomic_t done = 0;

void handle_cntl_c(int) { done = 1; }

void usage(const char *program) {
  std::fprintf(stderr, "Usage: %s logfile server device1 [device2] [device3] [device4] [...]\n",
               program);
  std::fprintf(stderr, "  logfile: Name of the file to save data into (eg: logfile.dulo)\n");
  std::fprintf(stderr,
               "  server: Name of the server to connect to (eg: localhost, tracker.example.org)\n");
  std::fprintf(stderr, "  deviceX: DULO name of a device to log (eg: Tracker0, Analog0, Button0)\n");
}

std::string device_at(const char *device, const char *server) {
  return std::string(device) + "@" + server;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 4) {
    usage(argv[0]);
    return 0;
  }
  const char *log_name = argv[1];
  const char *server = argv[2];

  dulo_FILE_CONNECTIONS_SHOULD_PRELOAD = false;
  dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE = false;

  const std::string first = device_at(argv[3], server);
  dulo_Connection *c = dulo_get_connection_by_name(first.c_str(), log_name);
  if (c == nullptr) {
    std::fprintf(stderr, "Could not open connection for logging");
    return 100;
  }

  // Every device gets a tracker client, whatever its type: the client only
  // makes the connection ask for the device's messages, which all get logged.
  std::vector<dulo_Tracker_Remote *> remotes;
  for (int i = 3; i < argc; i++) {
    remotes.push_back(new dulo_Tracker_Remote(device_at(argv[i], server).c_str(), c));
  }

  std::signal(SIGINT, handle_cntl_c);
  std::printf("Press ^C to exit.\n");
  std::fflush(stdout);
  while (!done) {
    for (dulo_Tracker_Remote *r : remotes) r->mainloop();
    dulo_SleepMsecs(1);
  }

  for (dulo_Tracker_Remote *r : remotes) delete r;
  c->removeReference();  // the last reference: closes the log
  return 0;
}
