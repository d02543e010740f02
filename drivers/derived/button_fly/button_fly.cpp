/*
 * Flies a tracker from button presses. Each axis listens to one button of a button device: a
 * relative axis adds its translation and rotation rates while its button is held, scaled by the
 * values of optional speed and turn analog channels, while an absolute axis jumps to a fixed pose
 * on each press. The button and analog callbacks only record state; mainloop sums the held rates
 * over the elapsed time, steps current_matrix, and sends a report on sensor 0 at the update
 * interval or on an absolute press. A first client connection resets the pose to init_matrix.
 */
#include "drivers/derived/button_fly/button_fly.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/pose.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

namespace {

const double kTwoPi = 6.283185307179586;

void identity(q_matrix_type m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1 : 0;
  }
}

}  // namespace

dulo_Tracker_ButtonFly::dulo_Tracker_ButtonFly(const char *name, dulo_Connection *c,
                                               const dulo_Tracker_ButtonFlyParam *params,
                                               float update_rate, bool report_changes_only_in)
    : dulo_Tracker(name, c),
      update_interval(update_rate != 0 ? 1.0 / update_rate : 1.0),
      report_changes_only(report_changes_only_in),
      own_connection(c) {
  identity(init_matrix);
  if (params != nullptr) {
    int count = params->axis_count;
    // A negative count binds no axes and a count above kButtonFlyMaxAxes is cut to that maximum,
    // both with a warning.
    if (count < 0 || count > kButtonFlyMaxAxes) {
      const int cut = count < 0 ? 0 : kButtonFlyMaxAxes;
      dulo_diagnostic("dulo_Tracker_ButtonFly: %d axes; using %d\n", count, cut);
      count = cut;
    }
    for (int i = 0; i < count; ++i) add_axis(params->axes[i]);
    // An empty device name leaves that scale unbound.
    if (params->speed.device[0] != '\0') set_scale(false, params->speed);
    if (params->turn.device[0] != '\0') set_scale(true, params->turn);
  }
  if (c != nullptr) {
    c->register_handler(c->register_message_type(dulo_got_first_connection), handle_newConnection,
                        this);
  }
  // Puts the pose at init_matrix and starts the elapsed-time clock.
  reset();
}

dulo_Tracker_ButtonFly::~dulo_Tracker_ButtonFly() {
  // own_connection keeps the constructor's connection so that the same handler can be removed.
  if (own_connection != nullptr) {
    own_connection->unregister_handler(
        own_connection->register_message_type(dulo_got_first_connection), handle_newConnection,
        this);
  }
  for (auto &a : axes) {
    if (dulo_Button_Remote *b = a->button.get()) {
      b->unregister_change_handler(a.get(), handle_button_update);
    }
  }
  if (dulo_Analog_Remote *r = speed.analog.get()) {
    r->unregister_change_handler(this, handle_velocity_update);
  }
  if (dulo_Analog_Remote *r = turn.analog.get()) {
    r->unregister_change_handler(this, handle_rotation_update);
  }
}

int dulo_Tracker_ButtonFly::add_axis(const dulo_TBF_setting &setting) {
  if (axes.size() >= static_cast<size_t>(kButtonFlyMaxAxes)) {
    dulo_diagnostic("dulo_Tracker_ButtonFly: more than %d axes\n", kButtonFlyMaxAxes);
    return -1;
  }
  if (setting.channel < 0 || setting.channel >= dulo_MAX_BUTTONS) {
    dulo_diagnostic("dulo_Tracker_ButtonFly: Button %d is not 0 to %d\n", setting.channel,
                    dulo_MAX_BUTTONS - 1);
    return -1;
  }
  // Each axis lives behind its own pointer because its address is the callback's userdata and must
  // not move when the vector grows.
  auto axis = std::unique_ptr<FullAxis>(new (std::nothrow) FullAxis);
  if (axis == nullptr) return -1;
  axis->setting = setting;
  // Forces a terminator so that a full name buffer still reads as a string.
  axis->setting.name[sizeof axis->setting.name - 1] = '\0';
  // The static callback reaches the tracker through this back pointer.
  axis->tracker = this;
  axis->button.open("dulo_Tracker_ButtonFly", "Button", axis->setting.name, device_name(),
                    connection);
  if (axis->button.get() == nullptr) return -1;
  axis->button.get()->register_change_handler(axis.get(), handle_button_update);
  axes.push_back(std::move(axis));
  return 0;
}

int dulo_Tracker_ButtonFly::set_scale(bool is_turn, const dulo_TBF_scale &setting) {
  Scale &s = is_turn ? turn : speed;
  // There is one speed scale and one turn scale; a second binding of either is refused.
  if (s.analog.get() != nullptr) return -1;
  if (setting.channel < 0 || setting.channel >= dulo_MAX_ANALOG_CHANNELS) {
    dulo_diagnostic("dulo_Tracker_ButtonFly: Channel %d is not 0 to %d\n", setting.channel,
                    dulo_MAX_ANALOG_CHANNELS - 1);
    return -1;
  }
  s.setting = setting;
  s.setting.device[sizeof s.setting.device - 1] = '\0';
  s.analog.open("dulo_Tracker_ButtonFly", "Analog", s.setting.device, device_name(), connection);
  if (s.analog.get() == nullptr) return -1;
  s.analog.get()->register_change_handler(
      this, is_turn ? handle_rotation_update : handle_velocity_update);
  return 0;
}

void dulo_Tracker_ButtonFly::handle_button_update(void *userdata, const _dulo_BUTTONCB info) {
  auto *a = static_cast<FullAxis *>(userdata);
  // The button device reports every button, so events for other buttons are dropped.
  if (info.button_index != a->setting.channel) return;
  if (!a->setting.absolute) {
    // A relative axis is active exactly while its button is down.
    a->active = info.state != 0;
    return;
  }
  // An absolute axis acts on the press only; its release is ignored.
  if (info.state != 1) return;
  dulo_Tracker_ButtonFly *me = a->tracker;
  const dulo_TBF_setting &s = a->setting;
  // Rotations are given in turns, multiplied by 2π into radians and passed in z, y, x order; the
  // translation goes into the bottom row, which convert_matrix_to_tracker reads as a row matrix.
  q_euler_to_col_matrix(me->current_matrix, s.rotation[2] * kTwoPi, s.rotation[1] * kTwoPi,
                        s.rotation[0] * kTwoPi);
  for (int i = 0; i < 3; ++i) me->current_matrix[3][i] = s.translation[i];
  me->convert_matrix_to_tracker();
  // Marks a pending jump for mainloop, which reports it and clears the flag.
  a->active = true;
}

namespace {

void scale_update(const dulo_TBF_scale &s, const _dulo_ANALOGCB info, float *out) {
  // A report with too few channels leaves the stored value as it was.
  if (s.channel >= info.channel_count) return;  // too short: left alone
  const double raw = info.values[s.channel];
  if (!std::isfinite(raw)) return;
  const double v = dulo_fly_scale_value(raw, s.offset, s.scale, s.power);
  // A scale too large for the stored float is no reading either.
  if (!(std::fabs(v) <= std::numeric_limits<float>::max())) return;
  *out = static_cast<float>(v);
}

}  // namespace

void dulo_Tracker_ButtonFly::handle_velocity_update(void *userdata, const _dulo_ANALOGCB info) {
  auto *me = static_cast<dulo_Tracker_ButtonFly *>(userdata);
  scale_update(me->speed.setting, info, &me->speed.value);
}

void dulo_Tracker_ButtonFly::handle_rotation_update(void *userdata, const _dulo_ANALOGCB info) {
  auto *me = static_cast<dulo_Tracker_ButtonFly *>(userdata);
  scale_update(me->turn.setting, info, &me->turn.value);
}

int dulo_Tracker_ButtonFly::handle_newConnection(void *userdata, dulo_HANDLERPARAM) {
  // Each first connection puts the tracker back at its start pose.
  std::printf("Get a new connection, reset virtual_Tracker\n");
  static_cast<dulo_Tracker_ButtonFly *>(userdata)->reset();
  return 0;
}

void dulo_Tracker_ButtonFly::reset() {
  q_matrix_copy(current_matrix, init_matrix);
  prev_time = dulo_deadline_now();
  convert_matrix_to_tracker();
}

void dulo_Tracker_ButtonFly::convert_matrix_to_tracker() {
  q_xyz_quat_type pose;
  q_row_matrix_to_xyz_quat(&pose, current_matrix);
  q_vec_copy(position, pose.xyz);
  q_copy(orientation, pose.quat);
}

void dulo_Tracker_ButtonFly::update_matrix_based_on_values(double t) {
  // The rates of all held relative axes add up: two held axes with x rates 1 and 0.5 and a speed
  // value of 2 give 3 on x.
  double values[kFlyAxes] = {0, 0, 0, 0, 0, 0};
  for (const auto &a : axes) {
    if (!a->active || a->setting.absolute) continue;
    for (int i = 0; i < 3; ++i) {
      values[kFlyX + i] += a->setting.translation[i] * static_cast<double>(speed.value);
      values[kFlyRotX + i] += a->setting.rotation[i] * static_cast<double>(turn.value);
    }
  }
  q_matrix_type d, moved;
  dulo_fly_step_matrix(d, values, t);
  // The step is multiplied on the left of the current matrix.
  q_matrix_mult(moved, d, current_matrix);
  // Rates held long enough can add up beyond every number: such a step is
  // not taken, so the pose never turns into infinities and NaN for good.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (!std::isfinite(moved[i][j])) return;
    }
  }
  q_matrix_copy(current_matrix, moved);
  convert_matrix_to_tracker();
}

void dulo_Tracker_ButtonFly::send() {
  sensor_index = 0;
  if (connection == nullptr) {
    dulo_diagnostic("Tracker ButtonFly: No valid connection\n");
  } else if (send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
    dulo_diagnostic("Tracker ButtonFly: cannot write message: tossing\n");
  }
}

void dulo_Tracker_ButtonFly::mainloop() {
  server_mainloop();
  for (auto &a : axes) a->button.mainloop();
  speed.analog.mainloop();
  turn.analog.mainloop();

  // Elapsed time comes from the deadline clock, while report_time below is set from wall time.
  const timeval now = dulo_deadline_now();
  const double elapsed = dulo_TimevalDurationSeconds(now, prev_time);
  bool absolute_pressed = false;
  bool relative_held = false;
  // An absolute press is consumed here, so it is reported only once.
  for (auto &a : axes) {
    if (a->setting.absolute && a->active) {
      a->active = false;
      absolute_pressed = true;
    } else if (!a->setting.absolute && a->active) {
      relative_held = true;
    }
  }
  const bool due = elapsed >= update_interval;
  // An absolute press reports at once, even before the interval is up; otherwise a due step
  // reports unless report_changes_only is set and no relative button is held.
  const bool report = absolute_pressed || (due && (!report_changes_only || relative_held));
  if (report) {
    update_matrix_based_on_values(elapsed);
    prev_time = now;
    gettimeofday(&report_time, nullptr);
    send();
  } else if (due) {
    update_matrix_based_on_values(elapsed);
    prev_time = now;
  }
}

// ---- configuration

namespace {

dulo_Tracker_ButtonFly *as_fly(dulo_BaseClass *d) {
  return dynamic_cast<dulo_Tracker_ButtonFly *>(d);
}

void copy_name(char *out, size_t size, const char *in) {
  // snprintf truncates a long name to the buffer and always terminates it; a null name becomes
  // empty.
  std::snprintf(out, size, "%s", in != nullptr ? in : "");
}

dulo_DeviceRegistration registration(
    "dulo_Tracker_ButtonFly", {dulo_arg_double("update_rate"), dulo_arg_bool("report_changes_only")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // A rate of 0 is accepted here and becomes the 1 s interval.
      if (a.real("update_rate") < 0) {
        dulo_diagnostic("dulo_Tracker_ButtonFly: update_rate %g is negative\n",
                        a.real("update_rate"));
        return nullptr;
      }
      return new (std::nothrow) dulo_Tracker_ButtonFly(
          a.name(), c, nullptr, static_cast<float>(a.real("update_rate")),
          a.flag("report_changes_only"));
    });

// The button range is checked by the argument parser as well as by add_axis.
dulo_SetupRegistration axis_registration(
    "dulo_Tracker_ButtonFly", "add_axis",
    {dulo_arg_text("device"), dulo_arg_int("button", 0, dulo_MAX_BUTTONS - 1),
     dulo_arg_double("tx"), dulo_arg_double("ty"), dulo_arg_double("tz"), dulo_arg_double("rx"),
     dulo_arg_double("ry"), dulo_arg_double("rz"), dulo_arg_bool("absolute")},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_Tracker_ButtonFly *t = as_fly(d);
      if (t == nullptr) return -1;
      dulo_TBF_setting s;
      copy_name(s.name, sizeof s.name, a.text("device"));
      s.channel = a.integer("button");
      const char *t_names[3] = {"tx", "ty", "tz"}, *r_names[3] = {"rx", "ry", "rz"};
      for (int i = 0; i < 3; ++i) {
        s.translation[i] = static_cast<float>(a.real(t_names[i]));
        s.rotation[i] = static_cast<float>(a.real(r_names[i]));
      }
      s.absolute = a.flag("absolute");
      return t->add_axis(s);
    });

int set_scale_line(dulo_BaseClass *d, const dulo_ConfigArgs &a, bool turn) {
  dulo_Tracker_ButtonFly *t = as_fly(d);
  if (t == nullptr) return -1;
  dulo_TBF_scale s;
  copy_name(s.device, sizeof s.device, a.text("device"));
  s.channel = a.integer("channel");
  s.offset = static_cast<float>(a.real("offset"));
  s.scale = static_cast<float>(a.real("scale"));
  s.power = static_cast<float>(a.real("power"));
  return t->set_scale(turn, s);
}

// Both scale lines share this one argument list, with the channel limited to 0 to 127.
const std::initializer_list<dulo_ArgSpec> kScaleArgs = {
    dulo_arg_text("device"), dulo_arg_int("channel", 0, 127), dulo_arg_double("offset"),
    dulo_arg_double("scale"), dulo_arg_double("power")};

dulo_SetupRegistration speed_registration(
    "dulo_Tracker_ButtonFly", "set_speed_scale", kScaleArgs,
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      return set_scale_line(d, a, false);
    });

dulo_SetupRegistration turn_registration(
    "dulo_Tracker_ButtonFly", "set_turn_scale", kScaleArgs,
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      return set_scale_line(d, a, true);
    });

}  // namespace
