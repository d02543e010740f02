/*
 * The arithmetic that turns an analog reading of a Wii remote into head tracking: picking the run
 * of usable infrared points, a position and roll from two of them, and a tilt from accelerometer
 * samples. Each function reports failure rather than handing out non-finite numbers.
 */
#include "drivers/trackers/wiimote_head/wiimote_head_pose.h"

#include <cmath>

namespace {

const double kRadiansPerPixel = 0.00036645096599490314;
const double kCentreX = 512;
const double kCentreY = 384;
const double kFocalX = 1299.7877225801255;
const double kFocalY = 1339.167146434909;

bool finite_pose(const q_xyz_quat_type &p) {
  for (double v : p.xyz) {
    if (!std::isfinite(v)) return false;
  }
  for (double v : p.quat) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

int dulo_wiimote_leading_points(const double *values, int channel_count,
                                dulo_WiimotePoint points[kWiimotePoints]) {
  for (int i = 0; i < kWiimotePoints; ++i) {
    const int c = kWiimoteFirstPointChannel + 3 * i;
    // Point i needs channels c, c+1, c+2; with 9 channels point 2 (c = 7) fails as 9 >= 9, giving
    // 1.
    if (c + 2 >= channel_count) return i;
    const double x = values[c], y = values[c + 1], size = values[c + 2];
    // NaN fails every comparison; infinities are no image coordinates.
    if (!(x > 0 && y > 0 && size > 0) || !std::isfinite(x) || !std::isfinite(y) ||
        !std::isfinite(size)) {
      return i;
    }
    points[i].x = x;
    points[i].y = y;
    points[i].size = size;
  }
  return kWiimotePoints;
}

bool dulo_wiimote_two_point_pose(const dulo_WiimotePoint &a, const dulo_WiimotePoint &b,
                                 double led_spacing, q_xyz_quat_type *pose) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  const double d = std::sqrt(dx * dx + dy * dy);
  // The negated test also rejects a NaN distance; an infinite one passes here, and the finite
  // check below catches the pose it yields.
  if (!(d >= kWiimoteMinPairPixels)) return false;
  q_xyz_quat_type p;
  // LEDs 0.2 apart imaged 200 pixels apart give z of about 1.362.
  const double z = (led_spacing * 0.5) / std::tan(d * kRadiansPerPixel);
  const double mid_x = (a.x + b.x) * 0.5;
  const double mid_y = (a.y + b.y) * 0.5;
  p.xyz[0] = z * (mid_x - kCentreX) / kFocalX;
  p.xyz[1] = z * (mid_y - kCentreY) / kFocalY;
  p.xyz[2] = z;
  // a to the right of b at equal height gives roll 0; the swapped order gives a half turn.
  q_from_euler(p.quat, std::atan2(dy, dx), 0, 0);
  if (!finite_pose(p)) return false;
  *pose = p;
  return true;
}

bool dulo_wiimote_gravity_rotation(const q_vec_type samples[3], q_type q) {
  q_vec_type g;
  q_vec_add(g, samples[0], samples[1]);
  q_vec_add(g, g, samples[2]);
  q_vec_scale(g, 0.33333, g);
  const q_vec_type up = {0, 0, 1};
  q_type r;
  q_from_two_vecs(r, g, up);
  // Three samples near 1e308 overflow the sum to infinity and end here, leaving q as it was.
  for (double v : r) {
    if (!std::isfinite(v)) return false;
  }
  q_copy(q, r);
  return true;
}
