// remote_log_run: asks an auxiliary logger (such as an imager stream
// buffer) to write one log, the remote outgoing one, for a number of
// seconds, then to stop.
#include <cstdio>
#include <cstdlib>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "logtools/remote_log_common.h"

namespace {

void usage(const char *program) {
  std::fprintf(stderr, "Usage: %s Device_name remote_logfile_name time_seconds\n", program);
  std::fprintf(stderr, "  Device_name:  DULO name of data source to contact\n");
  std::fprintf(stderr, "    (e.g., Logger0@localhost)\n");
  std::fprintf(stderr, "  remote_logfile_name: The name of the file to log remotely\n");
  std::fprintf(stderr, "  time_seconds: How long to log before closing and exiting\n");
}

}  // namespace

int main(int argc, char *argv[]) {
  using namespace remote_log;
  if (argc != 4) {
    usage(argv[0]);
    return 0;
  }
  const char *device_name = argv[1];
  const char *remote_name = argv[2];
  const long seconds = std::strtol(argv[3], nullptr, 10);

  create_logger(device_name);
  wait_seconds(0.5);
  bool ok = true;
  if (!test_logfile_names("", "", "", remote_name)) {
    std::fprintf(stderr, "Error creating remote outgoing log file %s\n", remote_name);
    ok = false;
  }
  // More than `seconds`: at least one pass even for 0.
  const timeval start = dulo_deadline_now();
  do {
    g_logger->mainloop();
  } while (dulo_TimevalDurationSeconds(dulo_deadline_now(), start) <= static_cast<double>(seconds));
  if (!test_logfile_names("", "", "", "")) {
    std::fprintf(stderr, "Error turning off logs\n");
    ok = false;
  }
  wait_seconds(5);
  return finish(ok);
}
