// The arithmetic of the Wii remote head tracker: which infrared points of a
// reading are usable, the head pose from two points a known distance apart,
// and the rotation that turns the measured gravity onto +z.
//
// The remote is read as an analog device:
//   channels 1, 2, 3     accelerometer x, y, z (the direction of gravity)
//   channels 4, 5, 6     infrared point 1: image x, image y, size
//   channels 7 ... 15    points 2, 3 and 4 the same way
// Image coordinates run over a 1024 x 768 camera image centred on
// (512, 384).
#ifndef DULO_DRIVERS_TRACKERS_WIIMOTE_HEAD_WIIMOTE_HEAD_POSE_H
#define DULO_DRIVERS_TRACKERS_WIIMOTE_HEAD_WIIMOTE_HEAD_POSE_H

#include "foundation/quat.h"

const int kWiimotePoints = 4;
const int kWiimoteAccelChannel = 1;  // x; y and z follow
const int kWiimoteFirstPointChannel = 4;
const int kWiimoteChannels = 16;  // channels 0 ... 15; channel 0 is not read

// Two points nearer than this (image pixels) are not a pair of LEDs: the
// distance from the camera would divide by (almost) zero.
const double kWiimoteMinPairPixels = 3.0;

struct dulo_WiimotePoint {
  double x = -1, y = -1, size = -1;
};

// The leading present points of a reading of `channel_count` channels,
// copied to `points`; returns how many (0 ... 4). A point is present when
// its x, y and size are all finite and greater than 0 and the reading has
// its three channels; the first absent point ends the run (points 1 and 3
// without 2 give 1).
int dulo_wiimote_leading_points(const double *values, int channel_count,
                                dulo_WiimotePoint points[kWiimotePoints]);

// The head pose seen from LEDs `led_spacing` apart imaged at `a` and `b`:
//   z = (led_spacing / 2) / tan(d x 0.00036645096599490314), d = |a - b|
//   x = z (midpoint x - 512) / 1299.7877225801255
//   y = z (midpoint y - 384) / 1339.167146434909
// and the rotation by atan2(a.y - b.y, a.x - b.x) about the viewing axis z.
// Position in the unit of `led_spacing`. False (pose untouched) when the
// points lie closer than kWiimoteMinPairPixels or a value comes out not a
// finite number.
bool dulo_wiimote_two_point_pose(const dulo_WiimotePoint &a, const dulo_WiimotePoint &b,
                                 double led_spacing, q_xyz_quat_type *pose);

// The rotation that turns the average of three accelerometer samples onto
// +z, the average taken as (s0 + s1 + s2) x 0.33333. False (q untouched)
// when it comes out not a finite number.
bool dulo_wiimote_gravity_rotation(const q_vec_type samples[3], q_type q);

#endif
