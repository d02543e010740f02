/*
 * Drives a one-sensor tracker's pose from six analog channels of other devices, with an optional
 * reset button and clutch button. The constructor, or the set_axis, set_reset_button and
 * set_clutch_button set-up lines registered at the end, open each source and register static
 * callbacks on it. The analog callback stores each axis's shaped value in its FullAxis, and the
 * button callbacks reset the pose or set fly.clutch_engaged. mainloop pumps every source and, once
 * per update_interval, passes the six stored values to dulo_fly_update, turns fly.current into
 * position and orientation, and sends a report. reset, and the first-connection message, put the
 * pose back at its start and restart the interval timer.
 */
#include "drivers/derived/analog_fly/analog_fly.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/pose.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

namespace {

// Indexed like kFlyX ... kFlyRotZ, so the same index names an axis in diagnostics and matches the
// axis word of a set_axis line.
const char *const kAxisNames[kFlyAxes] = {"x", "y", "z", "rot_x", "rot_y", "rot_z"};

timeval wall_now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

}  // namespace

dulo_Tracker_AnalogFly::dulo_Tracker_AnalogFly(const char *name, dulo_Connection *c,
                                               const dulo_Tracker_AnalogFlyParam *params,
                                               float update_rate, bool absolute_in,
                                               bool report_changes_only_in, bool world_frame_in)
    : dulo_Tracker(name, c),
      update_interval(update_rate != 0 ? 1.0 / update_rate : 1.0),
      absolute(absolute_in),
      report_changes_only(report_changes_only_in),
      world_frame(world_frame_in),
      own_connection(c) {
  // The analog callback gets only its FullAxis as userdata, so each axis needs this back pointer
  // to reach absolute and report_time.
  for (FullAxis &a : axes) a.tracker = this;
  if (params != nullptr) {
    // The table turns the six named members into the kFly order, so one loop can bind them; an
    // axis whose name is null stays unbound.
    const dulo_TAF_setting *settings[kFlyAxes] = {&params->x,     &params->y,     &params->z,
                                                  &params->rot_x, &params->rot_y, &params->rot_z};
    for (int i = 0; i < kFlyAxes; ++i) {
      if (settings[i]->name != nullptr) set_axis(i, *settings[i]);
    }
    if (params->reset_device != nullptr) set_reset_button(params->reset_device, params->reset_button);
    if (params->clutch_device != nullptr) {
      set_clutch_button(params->clutch_device, params->clutch_button);
    }
  }
  // Without a clutch button the clutch is always in.
  if (clutch_button.get() == nullptr) fly.clutch_engaged = true;
  // Each first connection runs reset, so a new client starts from the start pose; the destructor
  // removes this handler again.
  if (c != nullptr) {
    c->register_handler(c->register_message_type(dulo_got_first_connection), handle_newConnection,
                        this);
  }
  // reset also starts prev_time, so the first interval is counted from construction. In absolute
  // mode report_time gets the wall clock, so a report sent before any analog update still has a
  // time.
  reset();
  if (absolute) report_time = wall_now();
}

// Removes every callback the constructor and set-up calls registered with this object or one of
// its axes as userdata, so that no source calls into the object once it is gone.
dulo_Tracker_AnalogFly::~dulo_Tracker_AnalogFly() {
  if (own_connection != nullptr) {
    own_connection->unregister_handler(
        own_connection->register_message_type(dulo_got_first_connection), handle_newConnection,
        this);
  }
  for (FullAxis &a : axes) {
    if (dulo_Analog_Remote *r = a.analog.get()) r->unregister_change_handler(&a, handle_analog_update);
  }
  if (dulo_Button_Remote *b = reset_button.get()) {
    b->unregister_change_handler(this, handle_reset_press);
  }
  if (dulo_Button_Remote *b = clutch_button.get()) {
    b->unregister_change_handler(this, handle_clutch_press);
  }
}

// Each axis can be bound only once; a second set_axis on it returns -1.
int dulo_Tracker_AnalogFly::set_axis(int axis, const dulo_TAF_setting &setting) {
  if (axis < 0 || axis >= kFlyAxes) return -1;
  FullAxis &a = axes[axis];
  if (a.analog.get() != nullptr) {
    dulo_diagnostic("dulo_Tracker_AnalogFly: Axis %s is already bound\n", kAxisNames[axis]);
    return -1;
  }
  if (setting.channel_index < 0 || setting.channel_index >= dulo_MAX_ANALOG_CHANNELS) {
    dulo_diagnostic("dulo_Tracker_AnalogFly: Channel %d of axis %s is not 0 to %d\n",
                    setting.channel_index, kAxisNames[axis], dulo_MAX_ANALOG_CHANNELS - 1);
    return -1;
  }
  // The name is copied into a.name and setting.name is pointed at that copy, so the stored setting
  // no longer depends on the caller's string.
  a.setting = setting;
  a.name = setting.name != nullptr ? setting.name : "";
  a.setting.name = a.name.c_str();
  a.value = 0;
  // A false from open still binds the axis when a device was left in place; -1 is returned only
  // when there is no device.
  if (!a.analog.open("dulo_Tracker_AnalogFly", "Analog", a.name.c_str(), device_name(),
                     connection)) {
    if (a.analog.get() == nullptr) return -1;
  }
  a.analog.get()->register_change_handler(&a, handle_analog_update);
  return 0;
}

// Binds once only. The button index is stored before the open, and only a null device counts as
// failure.
int dulo_Tracker_AnalogFly::set_reset_button(const char *device, int button) {
  if (reset_button.get() != nullptr) return -1;
  reset_button_index = button;
  reset_button.open("dulo_Tracker_AnalogFly", "Button", device, device_name(), connection);
  if (reset_button.get() == nullptr) return -1;
  reset_button.get()->register_change_handler(this, handle_reset_press);
  return 0;
}

int dulo_Tracker_AnalogFly::set_clutch_button(const char *device, int button) {
  if (clutch_button.get() != nullptr) return -1;
  clutch_button_index = button;
  clutch_button.open("dulo_Tracker_AnalogFly", "Button", device, device_name(), connection);
  if (clutch_button.get() == nullptr) return -1;
  clutch_button.get()->register_change_handler(this, handle_clutch_press);
  // With a clutch button bound, the pose holds until the button first goes down.
  fly.clutch_engaged = false;  // until the button goes down
  return 0;
}

// Runs for each analog report. The axis keeps its last value until a usable report arrives.
// Example: offset 0.5, dead_zone 0.1, raw 0.55 gives v = 0.05, which is inside the dead zone, so
// value 0.
void dulo_Tracker_AnalogFly::handle_analog_update(void *userdata, const _dulo_ANALOGCB info) {
  auto *a = static_cast<FullAxis *>(userdata);
  // A record too short for the channel leaves the axis alone; so does a
  // value that is not a finite number.
  if (a->setting.channel_index >= info.channel_count) return;
  const double raw = info.values[a->setting.channel_index];
  if (!std::isfinite(raw)) return;
  // In absolute mode the report is stamped with the time of the analog data that the pose is built
  // from.
  if (a->tracker->absolute) a->tracker->report_time = info.report_time;
  a->value = dulo_fly_axis_value(raw, a->setting.offset, a->setting.dead_zone, a->setting.scale,
                                 a->setting.power);
}

void dulo_Tracker_AnalogFly::handle_reset_press(void *userdata, const _dulo_BUTTONCB info) {
  auto *me = static_cast<dulo_Tracker_AnalogFly *>(userdata);
  // Only a press (state 1) of the configured button resets. Releases and other buttons of the same
  // device are ignored.
  if (info.button_index == me->reset_button_index && info.state == 1) me->reset();
}

void dulo_Tracker_AnalogFly::handle_clutch_press(void *userdata, const _dulo_BUTTONCB info) {
  auto *me = static_cast<dulo_Tracker_AnalogFly *>(userdata);
  // The clutch follows the button: engaged while it is down, out for any other state.
  if (info.button_index == me->clutch_button_index) me->fly.clutch_engaged = info.state == 1;
}

int dulo_Tracker_AnalogFly::handle_newConnection(void *userdata, dulo_HANDLERPARAM) {
  std::printf("Get a new connection, reset virtual_Tracker\n");
  static_cast<dulo_Tracker_AnalogFly *>(userdata)->reset();
  return 0;
}

// prev_time restarts, so the next step does not include the time before the reset. The conversion
// makes position and orientation show the start pose at once.
void dulo_Tracker_AnalogFly::reset() {
  fly.reset();
  prev_time = dulo_deadline_now();
  convert_matrix_to_tracker();
}

// fly.current is a row-vector matrix; it becomes the tracker's position and its orientation
// quaternion.
void dulo_Tracker_AnalogFly::convert_matrix_to_tracker() {
  q_xyz_quat_type pose;
  q_row_matrix_to_xyz_quat(&pose, fly.current);
  q_vec_copy(position, pose.xyz);
  q_copy(orientation, pose.quat);
}

bool dulo_Tracker_AnalogFly::shouldReport(double elapsed) const {
  if (elapsed < update_interval) return false;
  if (!report_changes_only) return true;
  for (const FullAxis &a : axes) {
    if (a.value != 0) return true;
  }
  // In absolute mode all zero is a pose too: the return to it is reported
  // once.
  return absolute && reported_moved;
}

void dulo_Tracker_AnalogFly::mainloop() {
  // The sources are pumped first, so their callbacks update the axis values before the step uses
  // them.
  server_mainloop();
  for (FullAxis &a : axes) a.analog.mainloop();
  reset_button.mainloop();
  clutch_button.mainloop();

  const timeval now = dulo_deadline_now();
  const double elapsed = dulo_TimevalDurationSeconds(now, prev_time);
  // prev_time is kept here, so elapsed builds up until the interval is reached.
  if (elapsed < update_interval) return;
  if (!shouldReport(elapsed)) {
    // A skipped interval still moves prev_time on; otherwise a long still stretch would become one
    // large t, and the next motion would be multiplied by it.
    prev_time = now;
    return;
  }
  if (!absolute) report_time = wall_now();
  double values[kFlyAxes];
  for (int i = 0; i < kFlyAxes; ++i) values[i] = axes[i].value;
  // In differential mode elapsed is the step time: x at 0.5 m/s over 0.02 s moves 0.01 m.
  dulo_fly_update(&fly, values, elapsed, absolute, world_frame);
  reported_moved = false;
  for (double v : values) reported_moved = reported_moved || v != 0;
  convert_matrix_to_tracker();
  sensor_index = 0;
  if (connection != nullptr) {
    // A failed send only logs; prev_time still advances, so the same step is not integrated again.
    if (send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
      dulo_diagnostic("Tracker AnalogFly: cannot write message: tossing\n");
    }
  } else {
    dulo_diagnostic("Tracker AnalogFly: No valid connection\n");
  }
  prev_time = now;
}

// ---- configuration

namespace {

// Null when the device under that name is not this class; each set-up lambda then returns -1.
dulo_Tracker_AnalogFly *as_fly(dulo_BaseClass *d) {
  return dynamic_cast<dulo_Tracker_AnalogFly *>(d);
}

// A negative rate is refused, while 0 is passed on and becomes a 1 s interval. Axes start unbound
// and come from set_axis lines. A failed allocation also returns null.
dulo_DeviceRegistration registration(
    "dulo_Tracker_AnalogFly",
    {dulo_arg_double("update_rate"), dulo_arg_bool("absolute"),
     dulo_arg_bool("report_changes_only"), dulo_arg_bool("world_frame")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const double rate = a.real("update_rate");
      if (rate < 0) {
        dulo_diagnostic("dulo_Tracker_AnalogFly: update_rate %g is negative\n", rate);
        return nullptr;
      }
      return new (std::nothrow)
          dulo_Tracker_AnalogFly(a.name(), c, nullptr, static_cast<float>(rate),
                                 a.flag("absolute"), a.flag("report_changes_only"),
                                 a.flag("world_frame"));
    });

dulo_SetupRegistration axis_registration(
    "dulo_Tracker_AnalogFly", "set_axis",
    {dulo_arg_text("axis"), dulo_arg_text("device"), dulo_arg_int("channel", 0, 127),
     dulo_arg_double("offset"), dulo_arg_double("dead_zone"), dulo_arg_double("scale"),
     dulo_arg_double("power")},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_Tracker_AnalogFly *t = as_fly(d);
      if (t == nullptr) return -1;
      int axis = -1;
      // The axis names are distinct, so at most one matches; an unknown word leaves axis at -1.
      for (int i = 0; i < kFlyAxes; ++i) {
        if (std::strcmp(a.text("axis"), kAxisNames[i]) == 0) axis = i;
      }
      if (axis < 0) {
        dulo_diagnostic("set_axis: no axis '%s' (x, y, z, rot_x, rot_y, rot_z)\n", a.text("axis"));
        return -1;
      }
      dulo_TAF_setting s;
      s.name = a.text("device");
      // The channel is already limited to 0 ... 127 by its argument spec. The four shaping numbers
      // are narrowed to float for dulo_TAF_setting.
      s.channel_index = a.integer("channel");
      s.offset = static_cast<float>(a.real("offset"));
      s.dead_zone = static_cast<float>(a.real("dead_zone"));
      s.scale = static_cast<float>(a.real("scale"));
      s.power = static_cast<float>(a.real("power"));
      return t->set_axis(axis, s);
    });

// The button index is held to 0 ... dulo_MAX_BUTTONS - 1 by the argument spec before
// set_reset_button sees it.
dulo_SetupRegistration reset_registration(
    "dulo_Tracker_AnalogFly", "set_reset_button",
    {dulo_arg_text("device"), dulo_arg_int("button", 0, dulo_MAX_BUTTONS - 1)},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_Tracker_AnalogFly *t = as_fly(d);
      return t == nullptr ? -1 : t->set_reset_button(a.text("device"), a.integer("button"));
    });

dulo_SetupRegistration clutch_registration(
    "dulo_Tracker_AnalogFly", "set_clutch_button",
    {dulo_arg_text("device"), dulo_arg_int("button", 0, dulo_MAX_BUTTONS - 1)},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_Tracker_AnalogFly *t = as_fly(d);
      return t == nullptr ? -1 : t->set_clutch_button(a.text("device"), a.integer("button"));
    });

}  // namespace
