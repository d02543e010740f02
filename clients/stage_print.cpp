// stage_print: watches one analog-output stage (a motor drive, a linear
// actuator chain), prints its position reports, and every two seconds asks
// it to move channel 0 by 10000 units: up while at or below 10000, down
// above it. Ends on ^C.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/analog.h"
#include "core/analog_output.h"
#include "foundation/time_seam.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

const unsigned long kRequestIntervalUsec = 2000000;
const double kStep = 10000;  // position units

dulo_Analog_Remote *ana = nullptr;
dulo_Analog_Output_Remote *anaout = nullptr;
double analog_0 = 0;
bool analog_0_set = false;
volatile sig_atomic_t done = 0;

void handle_cntl_c(int) { done = 1; }

void usage(const char *program) {
  std::fprintf(stderr, "Usage:  %s  Device_name\n", program);
  std::fprintf(stderr, "  Device_name:  DULO name of data source to contact\n");
  std::fprintf(stderr, "    example:  Analog0@localhost\n");
}

void handle_analog(void *, const _dulo_ANALOGCB a) {
  std::printf("Analogs: ");
  for (int i = 0; i < a.channel_count; ++i) std::printf("%4.2f ", a.values[i]);
  std::printf("\n");
  if (a.channel_count > 0) {
    analog_0 = a.values[0];
    analog_0_set = true;
  }
}

[[noreturn]] void shutdown() {
  std::fprintf(stderr, "\nIn control-c handler.\n");
  delete ana;
  delete anaout;
  std::exit(0);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 2 || dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  const char *name = argv[1];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGINT, handle_cntl_c);

  // The request interval runs on the deadline clock (tests speed it up).
  timeval last_request = dulo_deadline_now();

  std::fprintf(stderr, "Zaber's name is %s.\n", name);
  ana = new dulo_Analog_Remote(name);
  anaout = new dulo_Analog_Output_Remote(name);
  std::printf("Analog update: Analogs: [new values listed]\n");
  ana->register_change_handler(nullptr, handle_analog);

  // Nothing is asked of the stage before it has said where it is; ^C ends
  // the wait too.
  analog_0_set = false;
  while (!analog_0_set && !done) ana->mainloop();

  while (!done) {
    const timeval now = dulo_deadline_now();
    if (dulo_TimevalDuration(now, last_request) > kRequestIntervalUsec) {
      if (analog_0_set) {
        const double target = analog_0 > kStep ? analog_0 - kStep : analog_0 + kStep;
        std::printf("Requesting change to %lf\n", target);
        anaout->request_change_channel_value(0, target, dulo_CONNECTION_RELIABLE);
      } else {
        std::printf("No value yet from Zaber, not sending change request\n");
      }
      last_request = now;
    }
    anaout->mainloop();
    ana->mainloop();
    dulo_SleepMsecs(1);
  }
  shutdown();
}
