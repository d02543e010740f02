// Arbitrary analog records (any channel count, NaN, infinities, huge
// values) into the inertial devices, with filter steps over arbitrary
// intervals in between: no crash, and neither the published direction nor
// the tracker's state ever holds a value that is not a finite number.
//
// Each record: a selector byte, a channel-count byte, four float64 values
// (channels 0 ... 3) and a float64 step interval.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/connection.h"
#include "drivers/trackers/imu/imu.h"

namespace {

struct Devices {
  dulo_Connection *connection;
  dulo_Analog_Server *source;
  dulo_IMU_Magnetometer *magnetometer;
  dulo_IMU_SimpleCombiner *combiner;
};

dulo_IMU_Axis_Params axes(const char *name, int x, int y, int z, double offset, double scale) {
  dulo_IMU_Axis_Params p;
  p.name = name;
  p.channel_indices[0] = x;
  p.channel_indices[1] = y;
  p.channel_indices[2] = z;
  for (int i = 0; i < 3; ++i) {
    p.offsets[i] = offset;
    p.scales[i] = scale;
  }
  return p;
}

Devices &devices() {
  static Devices d = [] {
    Devices n;
    n.connection = dulo_create_server_connection("loopback:");
    n.source = new dulo_Analog_Server("Source0", n.connection, 4);
    n.magnetometer = new dulo_IMU_Magnetometer("Mag0", n.connection,
                                               axes("*Source0", 3, 1, 0, 0.25, -3), 0, false);
    dulo_Tracker_IMU_Params p;
    p.acceleration_input = axes("*Source0", 0, 1, 2, 0, 1);
    p.rotation_input = axes("*Source0", 2, 3, 1, 1, 0.5);
    p.magnetometer_input.name = "*Mag0";
    n.combiner = new dulo_IMU_SimpleCombiner("Imu0", n.connection, &p, 0, false);
    return n;
  }();
  return d;
}

void check(const double *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Devices &d = devices();
  const size_t record = 2 + 5 * 8;
  for (size_t at = 0; at + record <= size; at += record) {
    const uint8_t selector = data[at];
    double values[4], dt;
    std::memcpy(values, data + at + 2, sizeof values);
    std::memcpy(&dt, data + at + 2 + sizeof values, sizeof dt);
    if (selector & 1) {
      // Straight into the magnetometer's handler: any count at all.
      _dulo_ANALOGCB info;
      std::memset(&info, 0, sizeof info);
      info.channel_count = static_cast<int8_t>(data[at + 1]);
      std::memcpy(info.values, values, sizeof values);
      dulo_IMU_Magnetometer::handle_analog_update(d.magnetometer, info);
    } else {
      // Through the connection to every input: counts 0 ... 4.
      d.source->setNumChannels(data[at + 1] % 5);
      std::memcpy(d.source->channels(), values, sizeof values);
      d.source->report();
      d.connection->mainloop(nullptr);
    }
    double direction[3];
    dulo_imu_calibrated_direction(d.magnetometer->calibration(), d.magnetometer->input().components,
                                  direction);
    check(direction, 3);
    if (selector & 2) {
      // Stands in for the magnetometer's report, which waits a second.
      std::memcpy(d.magnetometer->values, direction, sizeof direction);
      d.magnetometer->report();
      d.connection->mainloop(nullptr);
    }
    if (std::isfinite(dt)) d.combiner->update_matrix_based_on_values(dt);
    check(d.combiner->orientation, 4);
    check(d.combiner->velocity_orientation, 4);
  }
  return 0;
}
