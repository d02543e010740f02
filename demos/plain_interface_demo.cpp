// plain_interface_demo: a client written against the plain-function
// interface. Prints the poses of a tracker and the changes of a button device
// of one name on the local server.
#include <cstdio>

#include "core/dulo_c.h"
#include "foundation/help_option.h"

namespace {

// The tracker and the button device are both opened under this one name, so the local server must
// offer a tracker and a button that share it.
const char kDevice[] = "Spaceball0@localhost";

// The userdata is the null passed at open and is ignored, as are the two trailing values; the
// flush lets a program reading a pipe see each pose as it arrives.
void handle_tracker(void *, int sensor, const double pos[3], const double quat[4], long, long) {
  std::printf("Tracker sensor %d at (%lf,%lf,%lf) with orientation (%lf,%lf,%lf,%lf)\n", sensor,
              pos[0], pos[1], pos[2], quat[0], quat[1], quat[2], quat[3]);
  std::fflush(stdout);
}

void handle_button(void *, int button, int pressed, long, long) {
  std::printf("Button %d %s\n", button, pressed ? "pressed" : "released");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s\n"
                "Prints the poses and button changes of Spaceball0 on the local server.\n",
                argv[0]);
    return 0;
  }
  std::printf("This program shows access to devices through the plain-function interface.\n");
  std::printf("It will try to connect to a local tracker and button device %s\n", kDevice);
  std::fflush(stdout);
  dulo_c_tracker *tracker = dulo_c_open_tracker(kDevice, handle_tracker, nullptr);
  dulo_c_button *button = dulo_c_open_button(kDevice, handle_button, nullptr);
  // If either open fails, the program closes both handles and exits with status 1 before polling.
  if (tracker == nullptr || button == nullptr) {
    std::fprintf(stderr, "plain_interface_demo: cannot open %s\n", kDevice);
    dulo_c_close_tracker(tracker);
    dulo_c_close_button(button);
    return 1;
  }
  // The polls hand reports to the handlers above. Nothing waits between passes and nothing ends
  // the loop, so it spins until the process is killed.
  while (true) {
    dulo_c_poll_tracker(tracker);
    dulo_c_poll_button(button);
  }
}
