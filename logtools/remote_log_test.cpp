// remote_log_test: runs a fixed sequence of logging requests against an
// auxiliary logger (such as an imager stream buffer) and checks each answer.
// The logs are named temp1_* and temp2_*; run it where none exists yet.
#include <cstdio>

#include "foundation/help_option.h"
#include "logtools/remote_log_common.h"

namespace {

void usage(const char *program) {
  std::fprintf(stderr, "Usage:  %s  Device_name\n", program);
  std::fprintf(stderr, "  Device_name:  DULO name of data source to contact\n");
  std::fprintf(stderr, "    (e.g., Logger0@localhost)\n");
}

}  // namespace

int main(int argc, char *argv[]) {
  using namespace remote_log;
  const char *device_name = "Logger0@localhost";
  if (dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  if (argc == 2) {
    device_name = argv[1];
  } else if (argc > 2) {
    usage(argv[0]);
    return 0;
  }

  create_logger(device_name);
  wait_seconds(0.5);
  bool ok = true;
  if (!test_logfile_names("temp1_local_in", "temp1_local_out", "temp1_remote_in",
                          "temp1_remote_out")) {
    std::fprintf(stderr, "Error creating first set of logs\n");
    ok = false;
  }
  wait_seconds(5);
  if (g_logger->connection != nullptr) {
    g_logger->pack_log_message_of_type(g_logger->logging_status_request_type, nullptr, nullptr,
                                       nullptr, nullptr);
  }
  wait_seconds(5);
  if (!test_logfile_names("", "", "", "")) {
    std::fprintf(stderr, "Error turning off logs\n");
    ok = false;
  }
  wait_seconds(5);
  if (!test_logfile_names("temp2_local_in", "", "", "")) {
    std::fprintf(stderr, "Error creating second set of logs\n");
    ok = false;
  }
  wait_seconds(5);
  if (!test_logfile_names("", "", "", "")) {
    std::fprintf(stderr, "Error turning off logs\n");
    ok = false;
  }
  wait_seconds(5);
  return finish(ok);
}
