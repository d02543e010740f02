// device_print: opens devices by name and prints every report they send
// (tracker poses, velocities and accelerations, button changes and states,
// analog channels, dial moves, text messages) until interrupted with ^C.
// Options before a device name switch report kinds off for the devices that
// follow.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clients/client_options.h"
#include "clients/device_watch.h"
#include "core/analog.h"
#include "core/button.h"
#include "core/dial.h"
#include "core/text.h"
#include "core/tracker.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

// One value for every device, read when reports arrive, so where -trackerstride sits among the
// device names does not matter. At 1, every report is printed.
int tracker_stride = 1;  // print every n-th tracker report of a sensor and kind

// Counts the reports of one kind (position, velocity or acceleration) of one
// device, per sensor, to apply the stride.
struct TrackerBlock : dulo_TrackerKindState {
  // One counter per sensor index: the reports of this kind seen since the last one printed for
  // that sensor.
  std::vector<unsigned> counts;

  // True when this report of `sensor` is one to print.
  bool due(int sensor) {
    // A report that the guard refuses is neither counted nor printed. Example with a stride of 3:
    // the counter goes 1, 2, 3, so the third report prints and the counter resets to 0; of seven
    // reports, the 3rd and 6th print.
    if (!guard->accept(sensor)) return false;
    // counts[sensor] below relies on the vector holding that index after this call.
    dulo_grow_to_hold(&counts, sensor, 0u);
    counts[sensor]++;
    if (counts[sensor] < static_cast<unsigned>(tracker_stride)) return false;
    counts[sensor] = 0;
    return true;
  }
};

// The report kinds printed for a device.
struct Switches {
  // Every kind starts on, so a device named before any option prints everything. Options only turn
  // kinds off, never back on.
  bool print_tracker = true;
  bool print_button = true;
  bool print_analog = true;
  bool print_dial = true;
  bool print_text = true;
};

// One per named device, held through unique_ptr so that the addresses handed to the callbacks (the
// blocks and the name's characters) stay put while the vector grows.
struct Device {
  std::string name;
  Switches switches;

  // All five are built in open_device on the same name and the same connection, null or not.
  std::unique_ptr<dulo_Tracker_Remote> tkr;
  std::unique_ptr<dulo_Analog_Remote> ana;
  std::unique_ptr<dulo_Button_Remote> btn;
  std::unique_ptr<dulo_Dial_Remote> dial;
  std::unique_ptr<dulo_Text_Receiver> text;

  // The blocks' addresses are the userdata of the three tracker handlers, so they must live as
  // long as tkr.
  dulo_TrackerKinds<TrackerBlock> tracker_kinds;
  // Set only for names that contain '@'. It stays null otherwise, or when open_device never ran.
  dulo_Connection *connection = nullptr;  // one reference, shared by the objects above

  // The remotes go first, so the connection they use stays referenced until every one of them is
  // gone.
  ~Device() {
    tkr.reset();
    ana.reset();
    btn.reset();
    dial.reset();
    text.reset();
    if (connection != nullptr) connection->removeReference();
  }
};

// userdata is the position block of this device. Its name was copied in watch, and it counts apart
// from the velocity and acceleration blocks.
void handle_tracker_pos_quat(void *userdata, const _dulo_TRACKERCB t) {
  TrackerBlock *b = static_cast<TrackerBlock *>(userdata);
  if (!b->due(t.sensor_index)) return;
  std::printf("Tracker %s, sensor %d:\n     pos (%5.2f, %5.2f, %5.2f); quat (%5.2f, %5.2f, %5.2f, %5.2f)\n",
              b->name, t.sensor_index, t.position[0], t.position[1], t.position[2], t.orientation[0],
              t.orientation[1], t.orientation[2], t.orientation[3]);
}

// Same as the position handler, with the velocity block's own counters.
void handle_tracker_vel(void *userdata, const _dulo_TRACKERVELCB t) {
  TrackerBlock *b = static_cast<TrackerBlock *>(userdata);
  if (!b->due(t.sensor_index)) return;
  std::printf(
      "Tracker %s, sensor %d:\n     vel (%5.2f, %5.2f, %5.2f); quatvel (%5.2f, %5.2f, %5.2f, %5.2f), dt %5.2f\n",
      b->name, t.sensor_index, t.velocity[0], t.velocity[1], t.velocity[2], t.velocity_orientation[0],
      t.velocity_orientation[1], t.velocity_orientation[2], t.velocity_orientation[3], t.velocity_dt);
}

// Same again, with the acceleration block's counters.
void handle_tracker_acc(void *userdata, const _dulo_TRACKERACCCB t) {
  TrackerBlock *b = static_cast<TrackerBlock *>(userdata);
  if (!b->due(t.sensor_index)) return;
  std::printf(
      "Tracker %s, sensor %d:\n     acc (%5.2f, %5.2f, %5.2f); quatacc (%5.2f, %5.2f, %5.2f, %5.2f), dt %5.2f\n",
      b->name, t.sensor_index, t.acceleration[0], t.acceleration[1], t.acceleration[2],
      t.acceleration_orientation[0], t.acceleration_orientation[1], t.acceleration_orientation[2],
      t.acceleration_orientation[3], t.acceleration_dt);
}

// userdata is the characters of Device::name, which stays unchanged after the device is added.
void handle_button(void *userdata, const _dulo_BUTTONCB b) {
  const char *name = static_cast<const char *>(userdata);
  std::printf(
      "##########################################\r\n"
      "Button %s, number %d was just %s\n"
      "##########################################\r\n",
      name, b.button_index, b.pressed ? "pressed" : "released");
}

void handle_button_states(void *userdata, const _dulo_BUTTONSTATECB b) {
  const char *name = static_cast<const char *>(userdata);
  std::printf("Button %s has %d buttons with states:", name, b.button_count);
  // Bounded by dulo_MAX_BUTTONS as well, so a count larger than the states array holds never reads
  // past it.
  for (int i = 0; i < b.button_count && i < dulo_MAX_BUTTONS; i++) std::printf(" %d", b.states[i]);
  std::printf("\n");
}

void handle_analog(void *userdata, const _dulo_ANALOGCB a) {
  const char *name = static_cast<const char *>(userdata);
  std::printf("Analog %s:\n         %5.2f", name, a.values[0]);
  // values[0] is printed above, so this loop starts at 1 and stops at the smaller of the channel
  // count and the array's bound.
  for (int i = 1; i < a.channel_count && i < dulo_MAX_ANALOG_CHANNELS; i++) std::printf(", %5.2f", a.values[i]);
  // The trailing " (N chans)" marks the end of an analog report; the tests wait for it.
  std::printf(" (%d chans)\n", a.channel_count);
}

void handle_dial(void *userdata, const _dulo_DIALCB d) {
  const char *name = static_cast<const char *>(userdata);
  std::printf("Dial %s, number %d was moved by %5.2f\n", name, d.dial_index, d.change);
}

// Warnings and errors are left to the system text printer.
void handle_text(void *userdata, const _dulo_TEXTCB info) {
  const char *name = static_cast<const char *>(userdata);
  // The escaped form is written here, and its pointer is what printf prints.
  char shown[dulo_ESCAPED_TEXT_SIZE];
  if (info.severity == dulo_TEXT_NORMAL) {
    std::printf("%s: Text message: %s\n", name, dulo_escape_text(info.text, shown, sizeof shown));
  }
}

// Printed to stderr on help, when -trackerstride has no value, and when no device is named. main
// returns 0 in all three cases.
void usage(const char *program) {
  std::fprintf(stderr,
               "Usage:  %s [-notracker] [-nobutton] [-noanalog] [-nodial]\n"
               "           [-trackerstride n]\n"
               "           [-notext] device1 [device2] [device3] [device4] [...]\n"
               "  -trackerstride:  Print every nth report from each tracker sensor\n"
               "  -notracker:  Don't print tracker reports for following devices\n"
               "  -nobutton:  Don't print button reports for following devices\n"
               "  -noanalog:  Don't print analog reports for following devices\n"
               "  -nodial:  Don't print dial reports for following devices\n"
               "  -notext:  Don't print text messages (warnings, errors) for following devices\n"
               "  deviceX:  DULO name of device to connect to (eg: Tracker0@localhost)\n"
               "  The default behavior is to print all message types for all devices listed\n"
               "  The order of the parameters can be changed to suit\n",
               program);
}

// False when the device's connection cannot be had at all (a bad name, a
// log file that cannot be read): the core has said why, once.
bool open_device(Device *d) {
  // This pointer is handed to the callbacks as userdata, and it stays valid while the Device
  // lives.
  const char *name = d->name.c_str();
  // Only a name with '@' gets a connection fetched here. Without one, each remote gets a null
  // connection.
  if (std::strchr(name, '@') != nullptr) {
    d->connection = dulo_get_connection_by_name(name);
    // Returns before any remote exists. A connection that was fetched but is failing is still
    // released by the destructor.
    if (d->connection == nullptr || !d->connection->doing_okay()) return false;
  }
  d->tkr = std::make_unique<dulo_Tracker_Remote>(name, d->connection);
  d->ana = std::make_unique<dulo_Analog_Remote>(name, d->connection);
  d->btn = std::make_unique<dulo_Button_Remote>(name, d->connection);
  d->dial = std::make_unique<dulo_Dial_Remote>(name, d->connection);
  d->text = std::make_unique<dulo_Text_Receiver>(name, d->connection);

  // The line reads, for example, "Opened X as: Tracker Button Analog Dial Text." with each kind
  // that is switched on.
  std::printf("Opened %s as:", name);
  const Switches &show = d->switches;
  if (show.print_tracker) {
    std::printf(" Tracker");
    d->tracker_kinds.watch(*d->tkr, "device_print", name, handle_tracker_pos_quat,
                           handle_tracker_vel, handle_tracker_acc);
  }
  // The const_cast is needed only because the handlers take void*. They read the pointer back as
  // const char*.
  void *user = const_cast<char *>(name);
  if (show.print_button) {
    std::printf(" Button");
    d->btn->register_change_handler(user, handle_button);
    d->btn->register_states_handler(user, handle_button_states);
  }
  if (show.print_analog) {
    std::printf(" Analog");
    d->ana->register_change_handler(user, handle_analog);
  }
  if (show.print_dial) {
    std::printf(" Dial");
    d->dial->register_change_handler(user, handle_dial);
  }
  if (show.print_text) {
    std::printf(" Text");
    d->text->register_message_handler(user, handle_text);
  } else {
    dulo_System_TextPrinter.remove_object(d->tkr.get());
    dulo_System_TextPrinter.remove_object(d->ana.get());
    dulo_System_TextPrinter.remove_object(d->btn.get());
    dulo_System_TextPrinter.remove_object(d->dial.get());
    dulo_System_TextPrinter.remove_object(d->text.get());
  }
  std::printf(".\n");
  return true;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  // Set before the argument loop, and so before any device's connection is opened.
  dulo_FILE_CONNECTIONS_SHOULD_PRELOAD = dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE = false;
  // Reports are watched live, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::vector<std::unique_ptr<Device>> devices;
  Switches options;  // the switches in force for the next device named
  // The arguments are taken in order: options change `options`, and each name gets a copy of it,
  // so an option affects only the devices named after it.
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "-notracker") == 0) {
      options.print_tracker = false;
    } else if (std::strcmp(arg, "-nobutton") == 0) {
      options.print_button = false;
    } else if (std::strcmp(arg, "-noanalog") == 0) {
      options.print_analog = false;
    } else if (std::strcmp(arg, "-nodial") == 0) {
      options.print_dial = false;
    } else if (std::strcmp(arg, "-notext") == 0) {
      options.print_text = false;
    } else if (std::strcmp(arg, "-trackerstride") == 0) {
      // A missing value gives the usage text and status 0.
      if (++i >= argc) {
        usage(argv[0]);
        return 0;
      }
      // Returning -1 makes the exit status 255. A value that does not parse, or one below 1, ends
      // the program here.
      if (dulo_parse_int_argument(argv[i], &tracker_stride) != 0 || tracker_stride < 1) {
        std::fprintf(stderr, "-trackerstride argument must be 1 or greater\n");
        return -1;
      }
    } else if (!dulo_add_watched_device(&devices, arg, options)) {
      return -1;
    }
  }
  // Options alone, or no arguments at all, give the usage text.
  if (devices.empty()) {
    usage(argv[0]);
    return 0;
  }

  // Devices are opened in order. The first failure ends the program with status 1, before anything
  // is watched.
  for (auto &d : devices) {
    if (!open_device(d.get())) return 1;
  }

  // Each turn runs all five mainloops of every device. The wait notice names the devices whose
  // tracker remote has no connection up.
  dulo_watch_until_interrupted(
      "device_print",
      [&] {
        for (auto &d : devices) {
          d->tkr->mainloop();
          d->btn->mainloop();
          d->ana->mainloop();
          d->dial->mainloop();
          d->text->mainloop();
        }
      },
      [&] { return dulo_unconnected_devices(devices); });

  // Destroys every Device (remotes first, then the connection reference) before main returns.
  devices.clear();
  return 0;
}
