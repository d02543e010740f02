// Orientation from an inertial measurement unit whose raw channels another
// device publishes as analog channels (an I2C sensor board, a microcontroller
// on a serial line, another server):
//   dulo_IMU_Magnetometer   an analog device with three channels: the
//                           direction of a magnetometer, calibrated on the
//                           fly from the extremes each axis has shown;
//   dulo_IMU_SimpleCombiner a one-sensor tracker that integrates a gyroscope
//                           and pulls toward gravity (an accelerometer) and
//                           magnetic north (a calibrated magnetometer,
//                           normally a dulo_IMU_Magnetometer).
// Frames and units are those of imu_filter.h. The inputs are named as
// every derived device names its source (listened_device.h); both devices
// service the inputs' connections from their mainloop.
//
// Configuration lines (the inputs are set-up lines):
//   dulo_IMU_Magnetometer <name> <update_rate> <changes_only>
//       set_input <device> <ch_x> <ch_y> <ch_z> <offset_x> <offset_y>
//           <offset_z> <scale_x> <scale_y> <scale_z>
//   dulo_IMU_SimpleCombiner <name> <update_rate> <changes_only>
//       set_acceleration <device> <channels, offsets, scales as above>
//       set_rotation <device> <channels, offsets, scales as above>
//       set_magnetometer <device>
#ifndef DULO_DRIVERS_TRACKERS_IMU_IMU_H
#define DULO_DRIVERS_TRACKERS_IMU_IMU_H

#include <sys/time.h>

#include <string>

#include "core/analog.h"
#include "core/tracker.h"
#include "drivers/listened_device.h"
#include "drivers/trackers/imu/imu_filter.h"

// One three-axis input: component i = (channel_indices[i]'s value -
// offsets[i]) x scales[i].
struct dulo_IMU_Axis_Params {
  std::string name;  // "" : no input; "*Name" or "Name@host"
  int channel_indices[3] = {0, 1, 2};  // 0 ... 127
  double offsets[3] = {0, 0, 0};
  double scales[3] = {1, 1, 1};
};

// The inputs of a combiner, in m/s^2, rad/s and a direction.
struct dulo_Tracker_IMU_Params {
  dulo_IMU_Axis_Params acceleration_input;
  dulo_IMU_Axis_Params rotation_input;
  dulo_IMU_Axis_Params magnetometer_input;  // only the name is used
};

// One input while it runs. Components start at 0 and keep their value
// until a reading changes them; reading_time is the source's time stamp of
// the last reading.
struct dulo_IMU_Vector {
  dulo_IMU_Axis_Params params;
  dulo_ListenedDevice<dulo_Analog_Remote> input;
  double components[3] = {0, 0, 0};
  timeval reading_time = {0, 0};
};

class dulo_IMU_Magnetometer : public dulo_Analog_Server {
 public:
  // Reports `update_rate` times a second (0: once a second), only when a
  // value changed if `changes_only`. An input without a name can be bound
  // later with set_input().
  dulo_IMU_Magnetometer(const char *name, dulo_Connection *c,
                        const dulo_IMU_Axis_Params &axis_params = dulo_IMU_Axis_Params(),
                        float update_rate = 0, bool changes_only = false);
  ~dulo_IMU_Magnetometer() override;

  // Binds the input. 0; -1 (said why) when it is already bound, a channel
  // is not 0 ... 127 or the name cannot be a source. An empty name binds
  // nothing and is success.
  int set_input(const dulo_IMU_Axis_Params &axis_params);

  // Services the input, then reports the calibrated direction when the
  // report interval (on the deadline clock) has passed, stamped with the
  // time of the last reading.
  void mainloop() override;

  // Takes one reading of the input; userdata is the magnetometer.
  static void handle_analog_update(void *userdata, const _dulo_ANALOGCB info);

  const dulo_ImuCalibration &calibration() const { return calibration_; }
  const dulo_IMU_Vector &input() const { return input_; }

 private:
  double report_interval_;
  bool changes_only_;
  timeval last_report_time_;  // deadline clock
  dulo_IMU_Vector input_;
  dulo_ImuCalibration calibration_;
};

class dulo_IMU_SimpleCombiner : public dulo_Tracker {
 public:
  // Reports pose and velocity of sensor 0 `update_rate` times a second (0:
  // once a second); `changes_only` is kept but changes nothing. Inputs
  // without names in `params` (or a null `params`) can be bound later.
  dulo_IMU_SimpleCombiner(const char *name, dulo_Connection *c,
                          const dulo_Tracker_IMU_Params *params = nullptr,
                          float update_rate = 0, bool changes_only = false);
  ~dulo_IMU_SimpleCombiner() override;

  // Bind one input each, as dulo_IMU_Magnetometer::set_input. The
  // magnetometer gives a direction on its channels 0, 1, 2 as they stand.
  int set_acceleration_input(const dulo_IMU_Axis_Params &params);
  int set_rotation_input(const dulo_IMU_Axis_Params &params);
  int set_magnetometer_input(const char *name);

  // Services the inputs, steps the filter over the time since the last
  // pass (deadline clock) and reports when the report interval has passed,
  // stamped with the current time.
  void mainloop() override;
  // One filter step over `dt` seconds from the inputs' components.
  void update_matrix_based_on_values(double dt);

  // Takes one reading of an input; userdata is the dulo_IMU_Vector.
  static void handle_analog_update(void *userdata, const _dulo_ANALOGCB info);

  double gravity_gain = 0.9;
  double north_gain = 0.9;
  bool changes_only;

  const dulo_IMU_Vector &acceleration() const { return acceleration_vector_; }
  const dulo_IMU_Vector &rotation() const { return rotation_vector_; }
  const dulo_IMU_Vector &magnetometer() const { return magnetometer_vector_; }

 private:
  int bind(dulo_IMU_Vector *vector, const dulo_IMU_Axis_Params &params, const char *what);

  double report_interval_;
  timeval last_report_time_;  // deadline clock
  timeval last_update_time_;  // deadline clock
  dulo_IMU_Vector acceleration_vector_;
  dulo_IMU_Vector rotation_vector_;
  dulo_IMU_Vector magnetometer_vector_;
};

#endif
