// Two analog fly trackers driven by one analog server on port 3883: tracker 1
// integrates the constant 1.0 on x, y and z (about one unit a second per
// axis), tracker 2 takes it as an absolute position (staying at (1, 1, 1)).
// Ends with status 1 when the analog values stopped arriving.
#include <cstdio>

#include "foundation/help_option.h"
#include "core/analog.h"
#include "core/connection.h"
#include "core/tracker.h"
#include "drivers/derived/analog_fly/analog_fly.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Set by handle_analog on a report of 1.0. main clears it about once a second, so a window with no
// good report is noticed.
bool g_good_value = false;

// A bad report prints an error but does not clear the flag, so one good report in the same window
// still counts.
void handle_analog(void *, const _dulo_ANALOGCB info) {
  if (info.channel_count < 1 || info.values[0] != 1.0) {
    std::fprintf(stderr, "handle_analog: Expected 1.0, got %f\n",
                 info.channel_count < 1 ? 0.0 : info.values[0]);
  } else {
    g_good_value = true;
  }
}

void handle_tracker1(void *, const _dulo_TRACKERCB t) {
  std::printf("Got tracker1 pos: sensor %d at (%f, %f, %f)\n", t.sensor_index, t.position[0],
              t.position[1], t.position[2]);
}

void handle_tracker2(void *, const _dulo_TRACKERCB t) {
  std::printf("Got tracker2 pos: sensor %d at (%f, %f, %f)\n", t.sensor_index, t.position[0],
              t.position[1], t.position[2]);
}

}  // namespace

int main(int argc, char *argv[]) {
  // Any argument is a usage error: the exit status is 0 when help was asked for, and 255
  // otherwise.
  if (argc != 1) {
    std::fprintf(stderr, "Usage: %s\n", argv[0]);
    return dulo_help_requested(argc, argv) ? 0 : 255;
  }
  // Line buffering makes each position line appear at once even when standard output is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  dulo_Connection *c = dulo_create_server_connection(":3883");
  if (c == nullptr || !c->doing_okay()) {
    std::fprintf(stderr, "Cannot open the server connection on port 3883\n");
    return 1;
  }
  auto *analog = new dulo_Analog_Server("Analog0", c, 1);
  std::printf("Analog's name is %s.\n", "Analog0");
  // Set once and never changed. Every report resends this same value.
  analog->channels()[0] = 1.0;
  auto *analog_client = new dulo_Analog_Remote("Analog0", c);
  analog_client->register_change_handler(nullptr, handle_analog);

  std::printf("Tracker 1's name is %s.\n", "Tracker1");
  std::printf("Tracker 2's name is %s.\n", "Tracker2");
  auto *client1 = new dulo_Tracker_Remote("Tracker1", c);
  auto *client2 = new dulo_Tracker_Remote("Tracker2", c);
  client1->register_change_handler(nullptr, handle_tracker1);
  client2->register_change_handler(nullptr, handle_tracker2);

  dulo_Tracker_AnalogFlyParam p;
  dulo_TAF_setting *axes[3] = {&p.x, &p.y, &p.z};
  // All three axes read channel 0 of the same analog device.
  for (dulo_TAF_setting *a : axes) {
    a->name = "*Analog0";
    a->channel_index = 0;
  }
  // The two trackers share one parameter set. Only the boolean after 0.5f differs between them.
  auto *fly1 = new dulo_Tracker_AnalogFly("Tracker1", c, &p, 0.5f, false, false, false);
  auto *fly2 = new dulo_Tracker_AnalogFly("Tracker2", c, &p, 0.5f, true, false, false);
  std::printf("You should see tracker1 positions increasing by 2 per 2 seconds\n");
  std::printf("You should see tracker2 positions remaining at 1\n");

  int status = 0;
  const timeval start = dulo_deadline_now();
  timeval last_check = start;
  // Runs about 11 seconds, so the check below fires about ten times.
  while (dulo_TimevalDurationSeconds(dulo_deadline_now(), start) < 11.0) {
    const timeval now = dulo_deadline_now();
    if (dulo_TimevalDurationSeconds(now, last_check) > 1.0) {
      // A window longer than one second without a good value sets the status to 1. Nothing resets
      // it, so the program ends with 1.
      if (!g_good_value) {
        std::fprintf(stderr, "Error - not getting analog values!\n");
        status = 1;
      }
      g_good_value = false;
      last_check = now;
    }
    const timeval zero = {0, 0};
    // The analog server reports on every pass, so each one-second window should receive values.
    analog->report(dulo_CONNECTION_LOW_LATENCY, zero);
    analog->mainloop();
    fly1->mainloop();
    fly2->mainloop();
    analog_client->mainloop();
    client1->mainloop();
    client2->mainloop();
    c->mainloop(nullptr);
    dulo_SleepMsecs(1);
  }
  // The flies and remotes are deleted before the analog server, and the connection reference is
  // released last, after every object that uses it.
  delete fly1;
  delete fly2;
  delete client1;
  delete client2;
  delete analog_client;
  delete analog;
  c->removeReference();
  return status;
}
