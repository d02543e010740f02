// A client of an installed dulo: waits for one report of the tracker named on
// the command line ("Tracker0@localhost:3883") and prints it.
#include <cstdio>

#include "core/tracker.h"
#include "foundation/time_value.h"

int main(int argc, char *argv[]) {
  if (argc != 2) return 2;
  dulo_Tracker_Remote tracker(argv[1]);
  bool seen = false;
  tracker.register_change_handler(&seen, [](void *seen_flag, const _dulo_TRACKERCB r) {
    std::printf("sensor %d at %g %g %g\n", r.sensor, r.pos[0], r.pos[1], r.pos[2]);
    *static_cast<bool *>(seen_flag) = true;
  });
  while (!seen) {
    tracker.mainloop();
    dulo_SleepMsecs(1);
  }
  return 0;
}
