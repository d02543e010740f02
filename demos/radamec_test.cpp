// radamec_test: serves a Radamec camera tracking head as "Analog0" on port
// 3883 and prints how many channels each report its own client receives
// carries (4, 5 or 8 by the head's packet type). Runs until interrupted.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "core/analog.h"
#include "core/connection.h"
#include "drivers/input_boxes/radamec/radamec.h"
#include "foundation/time_value.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

void handle_analog(void *, const _dulo_ANALOGCB info) {
  std::printf("Received %d analog channels\n", static_cast<int>(info.channel_count));
}

}  // namespace

int main(int argc, char *argv[]) {
  const bool help =
      argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
  if (argc != 2 || help) {
    std::fprintf(stderr, "Usage: %s serial_port_name\n", argv[0]);
    return help ? 0 : 255;
  }
  // One line at a time, so that a program reading the output sees each
  // report as it comes.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  dulo_Connection *connection = dulo_create_server_connection(":3883");
  if (connection == nullptr || !connection->doing_okay()) {
    std::fprintf(stderr, "radamec_test: cannot listen on :3883\n");
    if (connection != nullptr) connection->removeReference();
    return 255;
  }
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  {
    dulo_Radamec_SPI head("Analog0", connection, argv[1], 38400);
    std::printf("Analog's name is %s.\n", "Analog0");
    dulo_Analog_Remote client("Analog0", connection);
    client.register_change_handler(nullptr, handle_analog);
    while (!stop_requested) {
      head.mainloop();
      client.mainloop();
      connection->mainloop();
      dulo_SleepMsecs(1);
    }
  }
  connection->removeReference();
  return 0;
}
