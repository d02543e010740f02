// device_print: opens devices by name and prints every report they send
// (tracker poses, velocities and accelerations, button changes and states,
// analog channels, dial moves, text messages) until interrupted with ^C.
// Options before a device name switch report kinds off for the devices that
// follow.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clients/client_options.h"
#include "core/analog.h"
#include "core/button.h"
#include "core/dial.h"
#include "core/text.h"
#include "core/tracker.h"
#include "foundation/help_option.h"
#include "foundation/time_value.h"

namespace {

const size_t kMaxDevices = 50;
const size_t kNameCopySize = 1024;  // bytes, the terminator included

int tracker_stride = 1;  // print every n-th tracker report of a sensor and kind
volatile sig_atomic_t done = 0;

void handle_cntl_c(int) { done = 1; }

// Counts the reports of one kind (position, velocity or acceleration) of one
// device, per sensor, to apply the stride.
struct TrackerBlock {
  char name[kNameCopySize];
  std::vector<unsigned> counts;
  dulo_SensorGuard *guard;

  // True when this report of `sensor` is one to print.
  bool due(int sensor) {
    if (!guard->accept(sensor)) return false;
    dulo_grow_to_hold(&counts, sensor, 0u);
    counts[sensor]++;
    if (counts[sensor] < static_cast<unsigned>(tracker_stride)) return false;
    counts[sensor] = 0;
    return true;
  }
};

struct Device {
  std::string name;
  bool print_tracker = true;
  bool print_button = true;
  bool print_analog = true;
  bool print_dial = true;
  bool print_text = true;

  std::unique_ptr<dulo_Tracker_Remote> tkr;
  std::unique_ptr<dulo_Analog_Remote> ana;
  std::unique_ptr<dulo_Button_Remote> btn;
  std::unique_ptr<dulo_Dial_Remote> dial;
  std::unique_ptr<dulo_Text_Receiver> text;

  std::unique_ptr<dulo_SensorGuard> guard;
  TrackerBlock blocks[3];  // position, velocity, acceleration
};

void handle_tracker_pos_quat(void *userdata, const _dulo_TRACKERCB t) {
  TrackerBlock *b = static_cast<TrackerBlock *>(userdata);
  if (!b->due(t.sensor_index)) return;
  std::printf("Tracker %s, sensor %d:\n     pos (%5.2f, %5.2f, %5.2f); quat (%5.2f, %5.2f, %5.2f, %5.2f)\n",
              b->name, t.sensor_index, t.position[0], t.position[1], t.position[2], t.orientation[0],
              t.orientation[1], t.orientation[2], t.orientation[3]);
}

void handle_tracker_vel(void *userdata, const _dulo_TRACKERVELCB t) {
  TrackerBlock *b = static_cast<TrackerBlock *>(userdata);
  if (!b->due(t.sensor_index)) return;
  std::printf(
      "Tracker %s, sensor %d:\n     vel (%5.2f, %5.2f, %5.2f); quatvel (%5.2f, %5.2f, %5.2f, %5.2f), dt %5.2f\n",
      b->name, t.sensor_index, t.velocity[0], t.velocity[1], t.velocity[2], t.velocity_orientation[0],
      t.velocity_orientation[1], t.velocity_orientation[2], t.velocity_orientation[3], t.velocity_dt);
}

void handle_tracker_acc(void *userdata, const _dulo_TRACKERACCCB t) {
  TrackerBlock *b = static_cast<TrackerBlock *>(userdata);
  if (!b->due(t.sensor_index)) return;
  std::printf(
      "Tracker %s, sensor %d:\n     acc (%5.2f, %5.2f, %5.2f); quatacc (%5.2f, %5.2f, %5.2f, %5.2f), dt %5.2f\n",
      b->name, t.sensor_index, t.acceleration[0], t.acceleration[1], t.acceleration[2],
      t.acceleration_orientation[0], t.acceleration_orientation[1], t.acceleration_orientation[2],
      t.acceleration_orientation[3], t.acceleration_dt);
}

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
  for (int i = 0; i < b.button_count && i < dulo_MAX_BUTTONS; i++) std::printf(" %d", b.states[i]);
  std::printf("\n");
}

void handle_analog(void *userdata, const _dulo_ANALOGCB a) {
  const char *name = static_cast<const char *>(userdata);
  std::printf("Analog %s:\n         %5.2f", name, a.values[0]);
  for (int i = 1; i < a.channel_count && i < dulo_MAX_ANALOG_CHANNELS; i++) std::printf(", %5.2f", a.values[i]);
  std::printf(" (%d chans)\n", a.channel_count);
}

void handle_dial(void *userdata, const _dulo_DIALCB d) {
  const char *name = static_cast<const char *>(userdata);
  std::printf("Dial %s, number %d was moved by %5.2f\n", name, d.dial_index, d.change);
}

// Warnings and errors are left to the system text printer.
void handle_text(void *userdata, const _dulo_TEXTCB info) {
  const char *name = static_cast<const char *>(userdata);
  if (info.severity == dulo_TEXT_NORMAL) std::printf("%s: Text message: %s\n", name, info.text);
}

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

// The devices whose connection is not up, as "A@host, B@host".
std::string unconnected(const std::vector<std::unique_ptr<Device>> &devices) {
  std::string names;
  for (const auto &d : devices) {
    const dulo_Connection *c = d->tkr->connection;
    if (c != nullptr && c->connected()) continue;
    names += (names.empty() ? "" : ", ") + d->name;
  }
  return names;
}

void open_device(Device *d) {
  const char *name = d->name.c_str();
  d->tkr = std::make_unique<dulo_Tracker_Remote>(name);
  d->ana = std::make_unique<dulo_Analog_Remote>(name);
  d->btn = std::make_unique<dulo_Button_Remote>(name);
  d->dial = std::make_unique<dulo_Dial_Remote>(name);
  d->text = std::make_unique<dulo_Text_Receiver>(name);

  std::printf("Opened %s as:", name);
  if (d->print_tracker) {
    std::printf(" Tracker");
    d->guard = std::make_unique<dulo_SensorGuard>("device_print", name);
    for (TrackerBlock &b : d->blocks) {
      std::snprintf(b.name, sizeof b.name, "%s", name);
      b.guard = d->guard.get();
    }
    d->tkr->register_change_handler(&d->blocks[0], handle_tracker_pos_quat, dulo_ALL_SENSORS);
    d->tkr->register_change_handler(&d->blocks[1], handle_tracker_vel, dulo_ALL_SENSORS);
    d->tkr->register_change_handler(&d->blocks[2], handle_tracker_acc, dulo_ALL_SENSORS);
  }
  void *user = const_cast<char *>(name);
  if (d->print_button) {
    std::printf(" Button");
    d->btn->register_change_handler(user, handle_button);
    d->btn->register_states_handler(user, handle_button_states);
  }
  if (d->print_analog) {
    std::printf(" Analog");
    d->ana->register_change_handler(user, handle_analog);
  }
  if (d->print_dial) {
    std::printf(" Dial");
    d->dial->register_change_handler(user, handle_dial);
  }
  if (d->print_text) {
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
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  dulo_FILE_CONNECTIONS_SHOULD_PRELOAD = dulo_FILE_CONNECTIONS_SHOULD_ACCUMULATE = false;
  // Reports are watched live, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::vector<std::unique_ptr<Device>> devices;
  Device options;  // the switches in force for the next device named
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
      if (++i >= argc) {
        usage(argv[0]);
        return 0;
      }
      if (dulo_parse_int_argument(argv[i], &tracker_stride) != 0 || tracker_stride < 1) {
        std::fprintf(stderr, "-trackerstride argument must be 1 or greater\n");
        return -1;
      }
    } else {
      if (devices.size() >= kMaxDevices) {
        std::fprintf(stderr, "Too many devices!\n");
        return -1;
      }
      auto d = std::make_unique<Device>();
      d->name = arg;
      d->print_tracker = options.print_tracker;
      d->print_button = options.print_button;
      d->print_analog = options.print_analog;
      d->print_dial = options.print_dial;
      d->print_text = options.print_text;
      devices.push_back(std::move(d));
    }
  }
  if (devices.empty()) {
    usage(argv[0]);
    return 0;
  }

  for (auto &d : devices) open_device(d.get());

  std::signal(SIGINT, handle_cntl_c);
  std::printf("Press ^C to exit.\n");
  dulo_WaitNotice wait_notice("device_print");
  while (!done) {
    if (wait_notice.due()) wait_notice.say(unconnected(devices));
    for (auto &d : devices) {
      d->tkr->mainloop();
      d->btn->mainloop();
      d->ana->mainloop();
      d->dial->mainloop();
      d->text->mainloop();
    }
    dulo_SleepMsecs(1);
  }

  devices.clear();
  return 0;
}
