// What remote_log_run and remote_log_test share: the logger client, the
// report handler and the check of one logging request against its answer.
#ifndef DULO_LOGTOOLS_REMOTE_LOG_COMMON_H
#define DULO_LOGTOOLS_REMOTE_LOG_COMMON_H

#include "core/auxiliary_logger.h"

namespace remote_log {

const int kNameBytes = 2048;  // a reported name is cut to kNameBytes - 1 bytes

// The logger of the program (null until created).
extern dulo_Auxiliary_Logger_Remote *g_logger;

// Creates the logger for `device_name` (opening its own connection) and
// registers the report handler, after "Logger's name is %s." on stderr.
void create_logger(const char *device_name);

// Asks for the four logs and waits (up to 5 s of deadline time) for the
// logger's report. True exactly when a report came and names the four logs
// as asked (an empty name: that log off).
bool test_logfile_names(const char *local_in, const char *local_out, const char *remote_in,
                        const char *remote_out);

// Runs the logger's mainloop without pausing for `seconds` of deadline time.
void wait_seconds(double seconds);

// The result line ("Success!" or the hint about existing files), the logger
// deleted; the exit status (0, or 255 on failure).
int finish(bool ok);

}  // namespace remote_log

#endif
