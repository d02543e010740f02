// message_print: prints one line for every message that arrives on a
// connection, whatever its type, without decoding the payload. It hooks the
// connection's log filter, which sees every incoming message of a connection
// that logs, and keeps every message out of the log. Runs until killed.
#include <cstdio>

#include "core/connection.h"
#include "foundation/help_option.h"

namespace {

// The log file that makes the connection consult its filter; the filter
// keeps it empty.
const char kScratchLog[] = "dulo_temp.deleteme";

int msg_handler(void *userdata, dulo_HANDLERPARAM p) {
  dulo_Connection *c = static_cast<dulo_Connection *>(userdata);
  const char *sender = c->sender_name(p.sender);
  const char *type = c->message_type_name(p.type);
  std::printf("Time: %ld:%ld, Sender: %s, Type %s, Length %d\n",
              static_cast<long>(p.msg_time.tv_sec), static_cast<long>(p.msg_time.tv_usec),
              sender != nullptr ? sender : "UNKNOWN_SENDER", type != nullptr ? type : "UNKNOWN_TYPE",
              static_cast<int>(p.payload_len));
  return -1;  // nothing goes into the log
}

}  // namespace

int main(int argc, char *argv[]) {
  const bool help = dulo_help_requested(argc, argv);
  if (argc != 2 || help) {
    std::fprintf(stderr, "Usage: %s dulo_connection_name\n", argv[0]);
    std::fprintf(stderr, "      (Note: file:filename can be connection name)\n");
    return help ? 0 : -1;
  }
  // The program ends only when killed: every line must be out by then.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  dulo_Connection *c = dulo_get_connection_by_name(argv[1], kScratchLog);
  if (c == nullptr) {
    std::fprintf(stderr, "ERROR: Can't get connection %s\n", argv[1]);
    return -1;
  }
  c->register_log_filter(msg_handler, c);
  for (;;) c->mainloop(nullptr);
}
