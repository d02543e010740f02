// timing_test: watches the system clock for steps backwards and for steps
// forward of more than 0.2 ms between two readings, and reports each one.
#include <sys/time.h>

#include <cstdio>

#include "foundation/help_option.h"
#include "foundation/time_value.h"

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s\n"
                "Reports every step of the system clock backwards or forward by more than 0.2 ms.\n",
                argv[0]);
    return 0;
  }
  timeval last;
  gettimeofday(&last, nullptr);
  std::printf("Current time in seconds:microseconds = %lu:%lu\n",
              static_cast<unsigned long>(last.tv_sec), static_cast<unsigned long>(last.tv_usec));
  std::printf("Checking for monotonicity and step size\n");
  std::printf(" (should be no further output if things are working perfectly)\n");
  std::fflush(stdout);

  const double kLargestStep = 0.0002;  // seconds
  while (true) {
    timeval now;
    gettimeofday(&now, nullptr);
    const double step = dulo_TimevalDurationSeconds(now, last);
    if (step > kLargestStep) {
      std::printf("Skipped forward %lg microseconds\n", step * 1e6);
      std::fflush(stdout);
    } else if (step < 0) {
      std::printf("** Backwards %lg microseconds\n", -step * 1e6);
      std::fflush(stdout);
    }
    last = now;
  }
}
