// The arithmetic of the inertial devices, free of connections and clocks:
// reading three axes out of an analog record, calibrating a magnetometer
// from the extremes it has shown, and one step of the orientation filter
// that integrates a gyroscope and pulls toward gravity and magnetic north.
//
// Frames: the world has y up and magnetic north along -z. An accelerometer
// at rest reads gravity pointing down, (0, -9.80665, 0) when level.
// Rotation rates are radians per second about the device's own x, y and z.
#ifndef DULO_DRIVERS_TRACKERS_IMU_IMU_FILTER_H
#define DULO_DRIVERS_TRACKERS_IMU_IMU_FILTER_H

#include "foundation/quat.h"

const double dulo_IMU_GRAVITY = 9.80665;  // m/s^2
// The interval of the velocity reports' rotation.
const double dulo_IMU_VELOCITY_DT = 0.01;  // s

// component[i] = (values[channels[i]] - offsets[i]) * scales[i] for each
// axis whose channel lies within the `count` values and whose result is a
// finite number; any other axis keeps its component. Returns the axes
// changed as bits (bit i: axis i).
int dulo_imu_read_axes(const double *values, int count, const int channels[3],
                       const double offsets[3], const double scales[3], double components[3]);

// The extremes a magnetometer has shown on each axis. They start beyond any
// reading and only ever widen.
struct dulo_ImuCalibration {
  double minimum[3] = {1e100, 1e100, 1e100};
  double maximum[3] = {-1e100, -1e100, -1e100};
};

// Widens the extremes of the axes in `axes` (bits as above) to take in
// `components`, which must be finite.
void dulo_imu_widen(dulo_ImuCalibration *calibration, const double components[3], int axes);

// The calibrated direction of `components`: each axis mapped from its
// extremes onto -1 ... 1 (an axis at its minimum, or one whose extremes are
// still equal, gives 0), the vector then made unit length; (1, 0, 0) when
// every axis gives 0. Always finite.
void dulo_imu_calibrated_direction(const dulo_ImuCalibration &calibration,
                                   const double components[3], double out[3]);

// How far the accelerometer may be trusted as a plumb line:
// 1 - | |a| - g |. At 0 or below the reading is no gravity.
double dulo_imu_gravity_confidence(const double acceleration[3]);

// The filter's state, as reported by the tracker.
struct dulo_ImuOrientation {
  q_type orientation = {0, 0, 0, 1};
  q_type velocity_orientation = {0, 0, 0, 1};  // rotation over velocity_dt
  double velocity_dt = 1.0;
};

// One step over `dt` seconds from the rates `rotation`, the accelerometer
// reading `acceleration` and, when not null, the magnetometer direction
// `magnetometer`:
//  1. the gyroscope turns the orientation in the device's own frame;
//  2. while the reading is within 1 m/s^2 of gravity, the orientation is
//     turned toward putting it straight down, by gravity_gain x confidence
//     x dt of the way (at most all of it);
//  3. then, with a magnetometer whose horizontal part is not nil, toward
//     putting that part along -z, by north_gain x confidence x dt;
//  4. the velocity rotation carries the orientation before the step to the
//     orientation the last correction started from (the orientation before
//     the step when none ran), turned on at the current rates for
//     dulo_IMU_VELOCITY_DT in the device's frame.
// A rotation angle too large to be a number is no turn. Inputs must be
// finite; the state stays finite and unit length.
void dulo_imu_update_orientation(dulo_ImuOrientation *state, const double rotation[3],
                                 const double acceleration[3], const double *magnetometer,
                                 double gravity_gain, double north_gain, double dt);

#endif
