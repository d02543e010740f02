// rumble_test: turns channel 0 of an analog-output device (a game pad's
// rumble motor) on and off every few seconds until ^C.
#include <csignal>
#include <cstdio>

#include "core/analog_output.h"
#include "foundation/help_option.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

volatile sig_atomic_t done = 0;

void handle_cntl_c(int) { done = 1; }

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 2 || dulo_help_requested(argc, argv)) {
    std::fprintf(stderr, "Usage:  %s device\n", argv[0]);
    return 0;
  }
  dulo_Analog_Output_Remote *remote = new dulo_Analog_Output_Remote(argv[1]);
  std::signal(SIGINT, handle_cntl_c);

  // A request made before the device's server has greeted us would be lost.
  while (!done && remote->connection != nullptr && !remote->connection->connected()) {
    remote->mainloop();
    dulo_SleepMsecs(1);
  }
  double value = 1.0;
  remote->request_change_channel_value(0, value, dulo_CONNECTION_RELIABLE);
  timeval last_change = dulo_deadline_now();
  std::printf("Turing rumble on and off every two seconds\n");
  std::printf("Press ^C to exit.\n");
  std::fflush(stdout);

  while (!done) {
    const timeval now = dulo_deadline_now();
    if (now.tv_sec - last_change.tv_sec > 2) {
      value = 1.0 - value;
      remote->request_change_channel_value(0, value, dulo_CONNECTION_RELIABLE);
      last_change = now;
    }
    remote->mainloop();
    dulo_SleepMsecs(1);
  }
  delete remote;
  return 0;
}
