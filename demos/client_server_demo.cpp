// client_server_demo: a test tracker and its client on one server
// connection, in one process. Marks every report on standard error and prints
// a position now and then on standard output.
#include <cstdio>

#include "core/connection.h"
#include "core/tracker.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

// Every 20th position report ends a line of marks.
const int kMarksPerLine = 20;
// The check runs only at multiples of 20, so the first position line follows the 320th report. The
// count then restarts from zero.
const int kReportsBetweenPositions = 301;

int position_count = 0;

void handle_pos(void *, const _dulo_TRACKERCB t) {
  std::fprintf(stderr, "%d.", t.sensor);
  ++position_count;
  // Returning early here means the threshold test at 633 runs only at counts 20, 40, 60, and so
  // on.
  if (position_count % kMarksPerLine != 0) return;
  std::fprintf(stderr, "\n");
  if (position_count >= kReportsBetweenPositions) {
    std::printf("Pos, sensor %d = %f, %f, %f\n", t.sensor, t.pos[0], t.pos[1], t.pos[2]);
    std::fflush(stdout);
    position_count = 0;
  }
}

// Velocity and acceleration marks do not touch position_count.
void handle_vel(void *, const _dulo_TRACKERVELCB t) { std::fprintf(stderr, "%d/", t.sensor); }

void handle_acc(void *, const _dulo_TRACKERACCCB t) { std::fprintf(stderr, "%d~", t.sensor); }

}  // namespace

int main(int argc, char *argv[]) {
  const bool help = dulo_help_requested(argc, argv);
  if (argc != 1 || help) {
    std::fprintf(stderr, "Usage: %s\n", argv[0]);
    return help ? 0 : 255;
  }
  dulo_Connection *connection = dulo_create_server_connection(":3883");
  if (!connection->doing_okay()) {
    std::fprintf(stderr, "client_server_demo: cannot listen on :3883\n");
    connection->removeReference();
    return 1;
  }
  dulo_Tracker_NULL tracker("Tracker0", connection, 2, 60);
  std::fprintf(stderr, "Tracker's name is %s.\n", tracker.name());
  dulo_Tracker_Remote remote("Tracker0", connection);
  std::printf("Tracker update: '.' = pos, '/' = vel, '~' = acc\n");
  std::fflush(stdout);
  remote.register_change_handler(nullptr, handle_pos);
  remote.register_change_handler(nullptr, handle_vel);
  remote.register_change_handler(nullptr, handle_acc);

  // Never ends on its own: the process has to be stopped from outside.
  while (true) {
    tracker.mainloop();
    remote.mainloop();
    connection->mainloop(nullptr);
    dulo_SleepMsecs(1);
  }
}
