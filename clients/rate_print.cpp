// rate_print: opens devices by name and prints how many reports per second
// arrive (per tracker sensor and report kind; analog reports of all devices
// together), and button changes as they come, until interrupted with ^C.
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clients/client_options.h"
#include "clients/device_watch.h"
#include "core/analog.h"
#include "core/button.h"
#include "core/tracker.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

// Set once from --reportinterval before any device opens, so it holds for every device wherever it
// stands among the arguments. Only whole seconds, 1 or more, reach it.
double report_interval = 1.0;  // seconds: the least time a rate is averaged over

// One window shared by the analog reports of every device.
timeval t_analog_last_report = {0, 0};
// Reset each time a device with analog watching is opened, so the shared window starts when the
// last such device was opened.
int t_analog_count = 0;

timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// The rate windows of one report kind of one device, per sensor.
struct TrackerBlock : dulo_TrackerKindState {
  // Indexed by sensor number: counts[s] and starts[s] are the report count and start time of
  // sensor s's current window.
  std::vector<unsigned> counts;
  std::vector<timeval> starts;

  // Counts one report of `sensor`. True when its window closed: *rate and
  // *seconds then hold what to print.
  bool count(int sensor, double *rate, double *seconds) {
    // Reports the guard rejects are neither counted nor timed.
    if (!guard->accept(sensor)) return false;
    timeval t = now();
    // Both vectors are grown before they are indexed by sensor. A new sensor's start is this
    // report's time, so its first report opens its window with seconds 0.
    dulo_grow_to_hold(&counts, sensor, 0u);
    dulo_grow_to_hold(&starts, sensor, t);
    *seconds = dulo_TimevalDurationSeconds(t, starts[sensor]);
    // The report that closes a window is counted in it. With interval 1, 61 reports whose last
    // comes 1.01 s after the first give 61 / 1.01 ≈ 60.4.
    counts[sensor]++;
    if (*seconds < report_interval) return false;
    *rate = counts[sensor] / *seconds;
    counts[sensor] = 0;
    // The next window starts at the closing report with a count of 0, so that report is not
    // counted twice.
    starts[sensor] = t;
    return true;
  }
};

// The report kinds watched for a device.
struct Switches {
  // Each switch starts on, and main() only ever turns them off, so a switch once given stays off
  // for every device named after it.
  bool watch_tracker = true;
  bool print_button = true;
  bool watch_analog = true;
};

// The name's characters and the tracker blocks are handed to callbacks as userdata, so a Device
// must outlive its registrations.
struct Device {
  std::string name;
  Switches switches;

  std::unique_ptr<dulo_Tracker_Remote> tkr;
  std::unique_ptr<dulo_Analog_Remote> ana;
  std::unique_ptr<dulo_Button_Remote> btn;

  dulo_TrackerKinds<TrackerBlock> tracker_kinds;
};

void handle_tracker_pos_quat(void *userdata, const _dulo_TRACKERCB t) {
  TrackerBlock *b = static_cast<TrackerBlock *>(userdata);
  double rate, seconds;
  if (!b->count(t.sensor_index, &rate, &seconds)) return;
  // Position lines use "Hz (… sec)". Velocity and acceleration lines use print_kind_rate's longer
  // wording after two tabs, which the tests use to tell them apart.
  std::printf("Tracker %s, sensor %d:\t%5.2f Hz (%5.2f sec)\n", b->name, t.sensor_index, rate, seconds);
}

void print_kind_rate(const TrackerBlock *b, int sensor, double rate, double seconds) {
  std::printf("Tracker %s, sensor %d:\t\t%5.2f messages per second averaged over %5.2f seconds\n", b->name,
              sensor, rate, seconds);
}

void handle_tracker_vel(void *userdata, const _dulo_TRACKERVELCB t) {
  TrackerBlock *b = static_cast<TrackerBlock *>(userdata);
  double rate, seconds;
  if (b->count(t.sensor_index, &rate, &seconds)) print_kind_rate(b, t.sensor_index, rate, seconds);
}

void handle_tracker_acc(void *userdata, const _dulo_TRACKERACCCB t) {
  TrackerBlock *b = static_cast<TrackerBlock *>(userdata);
  double rate, seconds;
  if (b->count(t.sensor_index, &rate, &seconds)) print_kind_rate(b, t.sensor_index, rate, seconds);
}

void handle_analog(void *userdata, const _dulo_ANALOGCB) {
  const char *name = static_cast<const char *>(userdata);
  timeval t = now();
  // One clock and one count serve all devices. The line names whichever device's report closed the
  // window, but the rate counts the reports of every analog device.
  double seconds = dulo_TimevalDurationSeconds(t, t_analog_last_report);
  t_analog_count++;
  if (seconds < report_interval) return;
  std::printf("Analog %s:\t\t%5.2f messages per second averaged over %5.2f seconds\n", name,
              t_analog_count / seconds, seconds);
  t_analog_count = 0;
  t_analog_last_report = t;
}

void handle_button(void *userdata, const _dulo_BUTTONCB b) {
  const char *name = static_cast<const char *>(userdata);
  std::printf("Button %s, number %d was just %s\n", name, b.button_index, b.pressed ? "pressed" : "released");
}

// Names more options than the program reads; the parser in main() is what
// counts.
void usage(const char *program) {
  std::fprintf(stderr,
               "Usage:  %s [--notracker] [--nobutton] [--noanalog] [--nodial]\n"
               "           [--reportinterval n]\n"
               "           [--notext] device1 [device2] [device3] [device4] [...]\n"
               "  -trackerstride:  Print every nth report from each tracker sensor\n"
               "  -notracker:  Don't print tracker reports for following devices\n"
               "  -nobutton:  Don't print button reports for following devices\n"
               "  -noanalog:  Don't print analog reports for following devices\n"
               "  deviceX:  DULO name of device to connect to (eg: Tracker0@localhost)\n"
               "  The default behavior is to print all message types for all devices listed\n"
               "  The order of the parameters can be changed to suit\n",
               program);
}

void open_device(Device *d) {
  const char *name = d->name.c_str();
  // All three remotes are created even when a switch is off, because the loop in main() calls
  // mainloop on each of them.
  d->tkr = std::make_unique<dulo_Tracker_Remote>(name);
  d->ana = std::make_unique<dulo_Analog_Remote>(name);
  d->btn = std::make_unique<dulo_Button_Remote>(name);

  std::printf("Opened %s as:", name);
  timeval opened = now();
  const Switches &show = d->switches;
  if (show.watch_tracker) {
    std::printf(" Tracker");
    d->tracker_kinds.watch(*d->tkr, "rate_print", name, handle_tracker_pos_quat,
                           handle_tracker_vel, handle_tracker_acc);
  }
  // The handlers only read the name through this pointer. It points into d->name, which stays in
  // place as the vector grows because the Device is held by unique_ptr.
  void *user = const_cast<char *>(name);
  if (show.print_button) {
    std::printf(" Button");
    d->btn->register_change_handler(user, handle_button);
  }
  if (show.watch_analog) {
    std::printf(" Analog");
    t_analog_last_report = opened;
    t_analog_count = 0;
    d->ana->register_change_handler(user, handle_analog);
  }
  std::printf(".\n");
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  dulo_FILE_CONNECTIONS_SHOULD_PRELOAD = dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE = false;
  // Rates are watched live, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::vector<std::unique_ptr<Device>> devices;
  Switches options;  // the switches in force for the next device named
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "-notracker") == 0) {
      options.watch_tracker = false;
    } else if (std::strcmp(arg, "--nobutton") == 0) {
      options.print_button = false;
    } else if (std::strcmp(arg, "--noanalog") == 0) {
      options.watch_analog = false;
    } else if (std::strcmp(arg, "--reportinterval") == 0) {
      // A flag with no value shows the usage and exits with 0, as an empty device list does.
      if (++i >= argc) {
        usage(argv[0]);
        return 0;
      }
      int seconds = 0;
      if (dulo_parse_int_argument(argv[i], &seconds) != 0 || seconds < 1) {
        std::fprintf(stderr, "--reportinterval argument must be 1 or greater\n");
        // -1 reaches the parent as status 255.
        return -1;
      }
      report_interval = seconds;
    } else if (!dulo_add_watched_device(&devices, arg, options)) {
      return -1;
    }
  }
  if (devices.empty()) {
    usage(argv[0]);
    return 0;
  }

  // Devices are opened only after every argument is read, so a bad later argument ends the program
  // before any device is opened.
  for (auto &d : devices) open_device(d.get());

  dulo_watch_until_interrupted(
      "rate_print",
      [&] {
        // Each pass polls every remote of every device in turn: tracker, button, then analog. The
        // callbacks run from inside these calls.
        for (auto &d : devices) {
          d->tkr->mainloop();
          d->btn->mainloop();
          d->ana->mainloop();
        }
      },
      [&] { return dulo_unconnected_devices(devices); });

  // Destroys the remotes before returning.
  devices.clear();
  return 0;
}
