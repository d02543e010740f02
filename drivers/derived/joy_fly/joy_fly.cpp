/*
 * Drives a one-sensor tracker from joystick reports. The constructor reads gains, powers and a
 * start matrix from a file. Each joystick report within range becomes a step matrix that is
 * multiplied onto the current pose. The joystick handler only updates the pose and raises
 * report_waiting, and mainloop sends at most one report per call carrying the latest pose. A new
 * connection restores the start matrix and restarts the clock.
 */
#include "drivers/derived/joy_fly/joy_fly.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/pose.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

namespace {

// Writes the 4x4 identity in place; read_configuration uses it as the default start matrix.
void identity(q_matrix_type m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1 : 0;
  }
}

}  // namespace

// Raises v to the power by repeated multiplication, so a power of zero or below leaves p at 1. The
// sign then comes from v, not from p: v = -0.3 with power 2 and gain 2 gives p = 0.09 and a result
// of -0.18.
double dulo_joyfly_shape(double v, double gain, int power) {
  double p = 1;
  for (int i = 0; i < power; ++i) p *= v;
  return v > 0 ? p * gain : -(std::fabs(p) * gain);
}

bool dulo_joyfly_step(q_matrix_type d, const double values[kJoyFlyChannels],
                      const double gain[kJoyFlyChannels], const int power[kJoyFlyChannels],
                      double r) {
  double s[kJoyFlyChannels];
  for (int i = 0; i < kJoyFlyChannels; ++i) {
    const double v = values[i];
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // refused too; d stays untouched on any refusal.
    if (!(v >= -0.5 && v <= 0.5)) return false;
    s[i] = dulo_joyfly_shape(v, gain[i], power[i]);
  }
  // Channel 3 gives the angle about z, channel 5 about y and channel 4 about x; channel 6 is used
  // only in the range test.
  q_euler_to_col_matrix(d, s[3] * r, s[5] * r, s[4] * r);
  // The bottom row holds the translation in row-vector form. With r negative, channel 0 at 0.25
  // over r = -10 gives x = +2.5, while positive channels 1 and 2 give negative z and y.
  d[3][0] = -s[0] * r;
  d[3][1] = s[2] * r;
  d[3][2] = s[1] * r;
  return true;
}

dulo_Tracker_JoyFly::dulo_Tracker_JoyFly(const char *name, dulo_Connection *c,
                                         const char *source_name, const char *config_file)
    : dulo_Tracker(name, c), own_connection(c) {
  joystick.open("dulo_Tracker_JoyFly", "Analog", source_name, device_name(), c);
  // The handler is registered only when the listener yields a remote; the destructor checks the
  // same way before unregistering.
  if (dulo_Analog_Remote *j = joystick.get()) j->register_change_handler(this, handle_joystick);
  if (c != nullptr) {
    c->register_handler(c->register_message_type(dulo_got_connection), handle_newConnection, this);
  }
  // Reading the file before the copy makes the first pose either the file's start matrix or the
  // identity.
  read_configuration(config_file);
  q_matrix_copy(current_matrix, init_matrix);
}

dulo_Tracker_JoyFly::~dulo_Tracker_JoyFly() {
  if (own_connection != nullptr) {
    own_connection->unregister_handler(own_connection->register_message_type(dulo_got_connection),
                                       handle_newConnection, this);
  }
  if (dulo_Analog_Remote *j = joystick.get()) j->unregister_change_handler(this, handle_joystick);
}

void dulo_Tracker_JoyFly::read_configuration(const char *file_name) {
  // Defaults first: a file that fails part-way leaves none of its values.
  for (int i = 0; i < kJoyFlyChannels; ++i) {
    gain[i] = 1.0;
    power[i] = 1;
  }
  identity(init_matrix);
  FILE *f = file_name != nullptr && file_name[0] != '\0' ? std::fopen(file_name, "r") : nullptr;
  if (f == nullptr) {
    dulo_diagnostic("Can't open joy config file, using default..\n");
    dulo_diagnostic("Channel Accel 1.0, Power 1, Init Identity Matrix. \n");
    return;
  }
  double g[kJoyFlyChannels];
  int p[kJoyFlyChannels];
  q_matrix_type m;
  bool ok = true;
  // A read that fails or gives a non-finite number stops every later read, including the matrix
  // loop below.
  for (int i = 0; ok && i < kJoyFlyChannels; ++i) {
    if (std::fscanf(f, "%lf %d", &g[i], &p[i]) != 2 || !std::isfinite(g[i])) {
      dulo_diagnostic("Cannot read acceleration and power from file\n");
      ok = false;
    } else {
      dulo_diagnostic("Chan[%d] = (%lf %d)\n", i, g[i], p[i]);
    }
  }
  for (int i = 0; ok && i < 16; ++i) {
    // Index i fills row i / 4, column i % 4, so the file gives the matrix row by row: i = 13 lands
    // in m[3][1].
    if (std::fscanf(f, "%lf", &m[i / 4][i % 4]) != 1 || !std::isfinite(m[i / 4][i % 4])) {
      dulo_diagnostic(
          "dulo_Tracker_JoyFly::dulo_Tracker_JoyFly(): Could not read matrix value\n");
      ok = false;
    }
  }
  std::fclose(f);
  if (!ok) {
    dulo_diagnostic("Channel Accel 1.0, Power 1, Init Identity Matrix. \n");
    return;
  }
  // Only a complete read reaches here. The powers are taken as read, so a power of zero or below
  // shapes to the gain alone.
  for (int i = 0; i < kJoyFlyChannels; ++i) {
    gain[i] = g[i];
    power[i] = p[i];
  }
  q_matrix_copy(init_matrix, m);
}

void dulo_Tracker_JoyFly::reset() {
  q_matrix_copy(current_matrix, init_matrix);
  // Clearing the flag makes the next joystick report only set the clock.
  have_previous = false;
}

int dulo_Tracker_JoyFly::handle_newConnection(void *userdata, dulo_HANDLERPARAM) {
  std::printf("Get a new connection, reset virtual_Tracker\n");
  static_cast<dulo_Tracker_JoyFly *>(userdata)->reset();
  return 0;
}

void dulo_Tracker_JoyFly::handle_joystick(void *userdata, const _dulo_ANALOGCB info) {
  auto *me = static_cast<dulo_Tracker_JoyFly *>(userdata);
  std::printf("Joy total = %d,Chan[0] = %lf\n", static_cast<int>(info.channel_count),
              info.channel_count > 0 ? info.values[0] : 0.0);
  // The first report after start or reset only sets the clock: a step of
  // r = +1 would go against every later one.
  const bool first = !me->have_previous;
  // The duration runs from this report back to the previous one, so r is negative: a previous
  // report at 0.000 s and this one at 0.010 s give r = -10 ms.
  const double r = first ? 0.0 : dulo_TimevalDurationSeconds(me->previous, info.report_time) * 1000.0;
  // The clock moves even when the step below is refused, so the next step counts only from this
  // report.
  me->previous = info.report_time;
  me->have_previous = true;
  if (first) return;
  // A short report leaves its missing channels at rest.
  double values[kJoyFlyChannels] = {0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < kJoyFlyChannels && i < info.channel_count; ++i) values[i] = info.values[i];
  q_matrix_type d;
  if (!dulo_joyfly_step(d, values, me->gain, me->power, r)) return;
  // The tracker's report time follows the joystick report only when the pose actually moved.
  me->report_time = info.report_time;
  me->update(d);
  std::printf("(x, y, z)= %lf %lf %lf\n", me->position[0], me->position[1], me->position[2]);
}

void dulo_Tracker_JoyFly::update(const q_matrix_type d) {
  // Multiplying d on the left of the current row-vector matrix applies the step in the tracker's
  // own axes before its placement.
  q_matrix_mult(current_matrix, d, current_matrix);
  report_waiting = true;
  q_xyz_quat_type pose;
  q_row_matrix_to_xyz_quat(&pose, current_matrix);
  q_vec_copy(position, pose.xyz);
  q_copy(orientation, pose.quat);
}

void dulo_Tracker_JoyFly::mainloop() {
  server_mainloop();
  joystick.mainloop();
  // Several joystick reports between calls give one report with the latest pose. The flag is
  // cleared before sending, so a failed send is not retried.
  if (!report_waiting) return;
  report_waiting = false;
  dulo_diagnostic("Sending a report\n");
  // A single sensor, always index 0.
  sensor_index = 0;
  if (connection == nullptr) {
    dulo_diagnostic("\ndulo_Tracker_Flock: No valid connection");
  } else if (send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
    dulo_diagnostic("\ndulo_Tracker_Flock: cannot write message ...  tossing");
  }
}

// ---- configuration

namespace {

// Registers the configuration name with its two text arguments; the nothrow new gives null instead
// of throwing when allocation fails.
dulo_DeviceRegistration registration(
    "dulo_Tracker_JoyFly", {dulo_arg_text("source_name"), dulo_arg_text("config_file")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow)
          dulo_Tracker_JoyFly(a.name(), c, a.text("source_name"), a.text("config_file"));
    });

}  // namespace
