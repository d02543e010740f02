// pose_follow: makes a poser follow a tracker. Every position report of the
// tracker's sensor 0 is sent on at once as a pose request to the poser,
// stamped with the present time.
#include <sys/time.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "clients/client_options.h"
#include "core/poser.h"
#include "core/tracker.h"
#include "foundation/time_value.h"

namespace {

// These names are used when no name is given on the command line, and the usage text shows them
// too.
const char kDefaultTracker[] = "Tracker0@localhost";
const char kDefaultPoser[] = "Poser0@localhost";

// handle_stop sets this flag, and the main loop polls it.
volatile sig_atomic_t done = 0;

void handle_stop(int) { done = 1; }

// The usage text goes to stderr. Every caller then exits with status 0.
void usage(const char *program) {
  std::fprintf(stderr,
               "Usage: %s [-v] [-millisleep n] [trackername [posername]]\n"
               "       -millisleep: Sleep n milliseconds each loop cycle\n"
               "                    (if no option is specified, the Windows architecture\n"
               "                     will free the rest of its time slice on each loop\n"
               "                     but leave the processes available to be run immediately;\n"
               "                     a 1ms sleep is the default on all other architectures).\n"
               "                    -millisleep 0 is recommended when using this server and\n"
               "                     a client on the same uniprocessor CPU Win32 PC.\n"
               "                    -millisleep -1 will cause the server process to use the\n"
               "                     whole CPU on any uniprocessor machine.\n"
               "       -v: Verbose.\n"
               "       trackername: String name of the tracker device (default %s)\n"
               "       posername: String name of the poser device (default %s)\n",
               program, kDefaultTracker, kDefaultPoser);
}

// This is registered for sensor 0 with the poser as userdata. The request carries the present
// time, not the report's own stamp.
void handle_tracker_update(void *userdata, const _dulo_TRACKERCB t) {
  dulo_Poser_Remote *poser = static_cast<dulo_Poser_Remote *>(userdata);
  timeval now;
  gettimeofday(&now, nullptr);
  poser->request_pose(now, t.position, t.orientation);
}

}  // namespace

int main(int argc, char *argv[]) {
  // Runs until killed; ^C and a plain kill end it cleanly.
  std::signal(SIGINT, handle_stop);
  std::signal(SIGTERM, handle_stop);

  const char *tracker_name = kDefaultTracker;
  const char *poser_name = kDefaultPoser;
  bool verbose = false;
  // The default is 1 ms per turn. Any integer dulo_parse_int_argument accepts is allowed,
  // including -1.
  int millisleep = 1;
  int names = 0;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-v") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "-millisleep") == 0) {
      // The value is consumed before the dash check below, so "-millisleep -1" is read as a
      // number. A missing or non-integer value gives usage.
      if (++i >= argc || dulo_parse_int_argument(argv[i], &millisleep) != 0) {
        usage(argv[0]);
        return 0;
      }
    } else if (argv[i][0] == '-') {
      usage(argv[0]);
      return 0;
    } else if (names == 0) {
      tracker_name = argv[i];
      names++;
    } else if (names == 1) {
      poser_name = argv[i];
      names++;
    } else {
      usage(argv[0]);
      return 0;
    }
  }

  if (verbose) std::printf("Opening tracker %s, poser %s\n", tracker_name, poser_name);
  // The flush makes the verbose line appear before the remotes connect.
  std::fflush(stdout);
  dulo_Tracker_Remote *tracker = new dulo_Tracker_Remote(tracker_name);
  dulo_Poser_Remote *poser = new dulo_Poser_Remote(poser_name);
  // The last argument, 0, limits the handler to sensor 0.
  tracker->register_change_handler(poser, handle_tracker_update, 0);

  // Both remotes are serviced every turn until SIGINT or SIGTERM sets done.
  while (!done) {
    tracker->mainloop();
    poser->mainloop();
    dulo_SleepMsecs(millisleep);
  }
  // The remotes are deleted only after the loop ends, so no handler runs on a deleted poser.
  delete poser;
  delete tracker;
  return 0;
}
