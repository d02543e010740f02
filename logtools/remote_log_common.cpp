/*
 * Drives one auxiliary logger client for the remote-log tools. create_logger builds it and hooks
 * handle_log_report, which copies the four reported log names into file-level buffers and raises
 * g_got_report. test_logfile_names clears that flag, sends a logging request, then pumps the
 * logger's mainloop until the flag rises or 5 seconds pass, and compares the copies with the names
 * asked for. create_logger must run before the other functions, since they all dereference
 * g_logger.
 */
#include "logtools/remote_log_common.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace remote_log {

dulo_Auxiliary_Logger_Remote *g_logger = nullptr;

namespace {

bool g_got_report = false;
char g_local_in[kNameBytes];
char g_local_out[kNameBytes];
char g_remote_in[kNameBytes];
char g_remote_out[kNameBytes];

// A null name becomes the empty string, and at most kNameBytes - 1 bytes are copied, so the
// terminator always fits; a 3000-byte name keeps its first 2047 bytes.
void copy_name(char *to, const char *from) {
  const char *text = from != nullptr ? from : "";
  const size_t n = strnlen(text, kNameBytes - 1);
  std::memcpy(to, text, n);
  to[n] = '\0';
}

void handle_log_report(void *, const _dulo_AUXLOGGERCB info) {
  copy_name(g_local_in, info.local_in);
  copy_name(g_local_out, info.local_out);
  copy_name(g_remote_in, info.remote_in);
  copy_name(g_remote_out, info.remote_out);
  std::printf("log report:  '%s'  '%s'  '%s'  '%s'\n", g_local_in, g_local_out, g_remote_in,
              g_remote_out);
  g_got_report = true;
}

// A null asked name counts as empty, matching copy_name's treatment of a null report.
bool same(const char *reported, const char *asked) {
  return std::strcmp(reported, asked != nullptr ? asked : "") == 0;
}

}  // namespace

void create_logger(const char *device_name) {
  std::fprintf(stderr, "Logger's name is %s.\n", device_name);
  g_logger = new dulo_Auxiliary_Logger_Remote(device_name);
  g_logger->register_change_handler(nullptr, handle_log_report);
}

bool test_logfile_names(const char *local_in, const char *local_out, const char *remote_in,
                        const char *remote_out) {
  // Cleared before sending, so a report left over from an earlier request cannot end this wait.
  g_got_report = false;
  if (g_logger->connection == nullptr ||
      !g_logger->pack_log_message_of_type(g_logger->logging_request_type, local_in, local_out,
                                          remote_in, remote_out)) {
    std::fprintf(stderr, "test_logfile_names: Logging request send failed\n");
    return false;
  }
  const timeval start = dulo_deadline_now();
  while (true) {
    g_logger->mainloop();
    dulo_SleepMsecs(1);
    if (g_got_report) break;
    // The 5-second limit runs on the deadline clock from just before the first pass.
    if (dulo_TimevalDurationSeconds(dulo_deadline_now(), start) >= 5) {
      std::fprintf(stderr, "test_logfile_names: Timeout waiting for report of logging from "
                           "server\n");
      return false;
    }
  }
  return same(g_local_in, local_in) && same(g_local_out, local_out) &&
         same(g_remote_in, remote_in) && same(g_remote_out, remote_out);
}

void wait_seconds(double seconds) {
  const timeval start = dulo_deadline_now();
  do {
    g_logger->mainloop();
  } while (dulo_TimevalDurationSeconds(dulo_deadline_now(), start) < seconds);
}

int finish(bool ok) {
  if (ok) {
    std::printf("Success!\n");
  } else {
    std::printf("Make sure that files with the requested names don't already exist.\n");
  }
  delete g_logger;
  g_logger = nullptr;
  return ok ? 0 : 255;
}

}  // namespace remote_log
