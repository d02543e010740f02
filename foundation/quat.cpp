/*
 * Quaternion, 3-vector and 4x4 matrix routines behind quat.h, with quaternions stored as x, y, z,
 * w at Q_X to Q_W. Conversions between quaternions and matrices pass through a 3x3 rotation in the
 * column convention: rotation_of builds it from a quaternion, quat_of recovers a unit quaternion
 * with w >= 0, and the row, column and OpenGL forms are transposes or flattenings of it. Most
 * routines compute into locals before writing, so a destination may also be a source. Zero-length
 * quaternions and vectors become the identity or the zero vector instead of being divided by zero.
 */
#include "foundation/quat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A 3x3 rotation in the column-vector convention: v' = r[i][j]·v[j].
typedef double Rot3[3][3];

// The rotation of q/|q| (the identity for the zero quaternion).
void rotation_of(Rot3 r, const q_type q) {
  const double x = q[Q_X], y = q[Q_Y], z = q[Q_Z], w = q[Q_W];
  const double n2 = x * x + y * y + z * z + w * w;
  // Dividing by the squared norm gives the rotation of q/|q|. For q = (0,0,1,1): n2 = 2 and s = 1,
  // so r[0][1] = -1 and r[1][0] = 1, a quarter turn about z.
  const double s = n2 > 0.0 ? 2.0 / n2 : 0.0;
  r[0][0] = 1.0 - s * (y * y + z * z);
  r[0][1] = s * (x * y - z * w);
  r[0][2] = s * (x * z + y * w);
  r[1][0] = s * (x * y + z * w);
  r[1][1] = 1.0 - s * (x * x + z * z);
  r[1][2] = s * (y * z - x * w);
  r[2][0] = s * (x * z - y * w);
  r[2][1] = s * (y * z + x * w);
  r[2][2] = 1.0 - s * (x * x + y * y);
}

// Unit quaternion (w >= 0) of an orthonormal rotation r.
void quat_of(q_type q, const Rot3 r) {
  const double trace = r[0][0] + r[1][1] + r[2][2];
  double t[4];
  // The branch is chosen so that the divisor s stays well away from zero. Trace > 0 means an angle
  // below 120 degrees. For the identity, trace is 3 and s is 4, giving w = 1 and x = y = z = 0.
  if (trace > 0.0) {
    const double s = 2.0 * std::sqrt(trace + 1.0);  // 4w
    t[Q_W] = 0.25 * s;
    t[Q_X] = (r[2][1] - r[1][2]) / s;
    t[Q_Y] = (r[0][2] - r[2][0]) / s;
    t[Q_Z] = (r[1][0] - r[0][1]) / s;
  } else if (r[0][0] >= r[1][1] && r[0][0] >= r[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);  // 4x
    t[Q_W] = (r[2][1] - r[1][2]) / s;
    t[Q_X] = 0.25 * s;
    t[Q_Y] = (r[0][1] + r[1][0]) / s;
    t[Q_Z] = (r[0][2] + r[2][0]) / s;
  } else if (r[1][1] >= r[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);  // 4y
    t[Q_W] = (r[0][2] - r[2][0]) / s;
    t[Q_X] = (r[0][1] + r[1][0]) / s;
    t[Q_Y] = 0.25 * s;
    t[Q_Z] = (r[1][2] + r[2][1]) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);  // 4z
    t[Q_W] = (r[1][0] - r[0][1]) / s;
    t[Q_X] = (r[0][2] + r[2][0]) / s;
    t[Q_Y] = (r[1][2] + r[2][1]) / s;
    t[Q_Z] = 0.25 * s;
  }
  // q and -q are the same rotation; forcing w >= 0 picks one of the two.
  if (t[Q_W] < 0.0) {
    for (double &c : t) c = -c;
  }
  q_normalize(q, t);
}

void identity4(q_matrix_type m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0 : 0.0;
}

}  // namespace

extern "C" {

// memmove allows dest and src to overlap or be equal.
void q_copy(q_type dest, const q_type src) { std::memmove(dest, src, sizeof(q_type)); }

void q_vec_copy(q_vec_type dest, const q_vec_type src) {
  std::memmove(dest, src, sizeof(q_vec_type));
}

void q_matrix_copy(q_matrix_type dest, const q_matrix_type src) {
  std::memmove(dest, src, sizeof(q_matrix_type));
}

void q_vec_set(q_vec_type v, double x, double y, double z) {
  v[Q_X] = x;
  v[Q_Y] = y;
  v[Q_Z] = z;
}

void q_make(q_type q, double x, double y, double z, double angle) {
  const double len = std::sqrt(x * x + y * y + z * z);
  // A zero axis gives the identity rather than a division by zero.
  if (len == 0.0) {
    q[Q_X] = q[Q_Y] = q[Q_Z] = 0.0;
    q[Q_W] = 1.0;
    return;
  }
  // Example: axis (0,0,2) with angle pi/2 gives len 2 and s = sin(pi/4)/2, so q is about (0, 0,
  // 0.7071, 0.7071), a quarter turn about z.
  const double s = std::sin(angle / 2.0) / len;
  q[Q_X] = x * s;
  q[Q_Y] = y * s;
  q[Q_Z] = z * s;
  q[Q_W] = std::cos(angle / 2.0);
}

void q_from_axis_angle(q_type q, double x, double y, double z, double angle) {
  q_make(q, x, y, z, angle);
}

void q_to_axis_angle(double *x, double *y, double *z, double *angle, const q_type q) {
  q_type u;
  q_normalize(u, q);
  // With w >= 0, the atan2 below lies in [0, pi/2], so the angle falls within [0, pi].
  if (u[Q_W] < 0.0) {
    for (double &c : u) c = -c;
  }
  const double s = std::sqrt(u[Q_X] * u[Q_X] + u[Q_Y] * u[Q_Y] + u[Q_Z] * u[Q_Z]);
  // A null rotation has no axis, so z with angle 0 is returned.
  if (s == 0.0) {
    *x = 0.0;
    *y = 0.0;
    *z = 1.0;
    *angle = 0.0;
    return;
  }
  *x = u[Q_X] / s;
  *y = u[Q_Y] / s;
  *z = u[Q_Z] / s;
  *angle = 2.0 * std::atan2(s, u[Q_W]);
}

void q_from_euler(q_type q, double yaw, double pitch, double roll) {
  const double cy = std::cos(yaw / 2.0), sy = std::sin(yaw / 2.0);
  const double cp = std::cos(pitch / 2.0), sp = std::sin(pitch / 2.0);
  const double cr = std::cos(roll / 2.0), sr = std::sin(roll / 2.0);
  // Half-angle product for the rotation Rz(yaw)·Ry(pitch)·Rx(roll), the same order that
  // q_euler_to_col_matrix builds.
  q[Q_X] = sr * cp * cy - cr * sp * sy;
  q[Q_Y] = cr * sp * cy + sr * cp * sy;
  q[Q_Z] = cr * cp * sy - sr * sp * cy;
  q[Q_W] = cr * cp * cy + sr * sp * sy;
}

void q_to_euler(q_vec_type angles, const q_type q) {
  Rot3 r;
  rotation_of(r, q);
  // r[2][0] is -sin(pitch), so this is |cos(pitch)|; near 0, yaw and roll turn about the same
  // axis.
  const double cos_pitch = std::sqrt(r[0][0] * r[0][0] + r[1][0] * r[1][0]);
  double yaw, pitch, roll;
  if (cos_pitch > 1e-9) {
    yaw = std::atan2(r[1][0], r[0][0]);
    pitch = std::atan2(-r[2][0], cos_pitch);
    roll = std::atan2(r[2][1], r[2][2]);
  } else {  // pitch is +-pi/2: only yaw -+ roll is determined
    // With roll taken as 0, r[0][1] is -sin(yaw) and r[1][1] is cos(yaw), which recovers yaw.
    yaw = std::atan2(-r[0][1], r[1][1]);
    pitch = r[2][0] < 0.0 ? Q_PI / 2.0 : -Q_PI / 2.0;
    roll = 0.0;
  }
  angles[0] = yaw;
  angles[1] = pitch;
  angles[2] = roll;
}

void q_euler_to_col_matrix(q_matrix_type m, double yaw, double pitch, double roll) {
  const double cy = std::cos(yaw), sy = std::sin(yaw);
  const double cp = std::cos(pitch), sp = std::sin(pitch);
  const double cr = std::cos(roll), sr = std::sin(roll);
  identity4(m);
  // Column-convention Rz(yaw)·Ry(pitch)·Rx(roll) fills the upper 3x3 block; the rest stays
  // identity.
  m[0][0] = cy * cp;
  m[0][1] = cy * sp * sr - sy * cr;
  m[0][2] = cy * sp * cr + sy * sr;
  m[1][0] = sy * cp;
  m[1][1] = sy * sp * sr + cy * cr;
  m[1][2] = sy * sp * cr - cy * sr;
  m[2][0] = -sp;
  m[2][1] = cp * sr;
  m[2][2] = cp * cr;
}

void q_mult(q_type dest, const q_type a, const q_type b) {
  const double ax = a[Q_X], ay = a[Q_Y], az = a[Q_Z], aw = a[Q_W];
  const double bx = b[Q_X], by = b[Q_Y], bz = b[Q_Z], bw = b[Q_W];
  // Hamilton product a·b; all inputs are read into locals first, so dest may be a or b.
  dest[Q_X] = aw * bx + ax * bw + ay * bz - az * by;
  dest[Q_Y] = aw * by - ax * bz + ay * bw + az * bx;
  dest[Q_Z] = aw * bz + ax * by - ay * bx + az * bw;
  dest[Q_W] = aw * bw - ax * bx - ay * by - az * bz;
}

void q_invert(q_type dest, const q_type src) {
  const double n2 =
      src[Q_X] * src[Q_X] + src[Q_Y] * src[Q_Y] + src[Q_Z] * src[Q_Z] + src[Q_W] * src[Q_W];
  // Conjugate divided by the squared norm; the zero quaternion maps to zero. Each component is
  // read before being written, so dest may be src.
  const double s = n2 > 0.0 ? 1.0 / n2 : 0.0;
  const double w = src[Q_W];
  dest[Q_X] = -src[Q_X] * s;
  dest[Q_Y] = -src[Q_Y] * s;
  dest[Q_Z] = -src[Q_Z] * s;
  dest[Q_W] = w * s;
}

void q_normalize(q_type dest, const q_type src) {
  const double n = std::sqrt(src[Q_X] * src[Q_X] + src[Q_Y] * src[Q_Y] + src[Q_Z] * src[Q_Z] +
                             src[Q_W] * src[Q_W]);
  // The zero quaternion normalises to the identity.
  if (n == 0.0) {
    dest[Q_X] = dest[Q_Y] = dest[Q_Z] = 0.0;
    dest[Q_W] = 1.0;
    return;
  }
  for (int i = 0; i < 4; ++i) dest[i] = src[i] / n;
}

void q_slerp(q_type dest, const q_type from, const q_type to, double t) {
  q_type f, e;
  q_copy(f, from);
  q_copy(e, to);
  double cosine = f[0] * e[0] + f[1] * e[1] + f[2] * e[2] + f[3] * e[3];
  // Negating to keeps the interpolation on the arc of at most 180 degrees.
  if (cosine < 0.0) {  // the shorter arc runs to -to
    cosine = -cosine;
    for (double &c : e) c = -c;
  }
  double sf, se;
  // Here sin(theta) is nearly zero, so a linear blend plus the final normalise replaces the
  // division.
  if (cosine > 1.0 - 1e-9) {  // nearly the same rotation: interpolate linearly
    sf = 1.0 - t;
    se = t;
  } else {
    const double theta = std::acos(cosine);
    const double sine = std::sin(theta);
    // Example: from the identity to a quarter turn about z at t = 0.5, cosine is 0.7071 and theta
    // is pi/4, so sf = se = sin(pi/8)/sin(pi/4), an eighth turn.
    sf = std::sin((1.0 - t) * theta) / sine;
    se = std::sin(t * theta) / sine;
  }
  q_type r;
  for (int i = 0; i < 4; ++i) r[i] = sf * f[i] + se * e[i];
  q_normalize(dest, r);
}

void q_xform(q_vec_type dest, const q_type q, const q_vec_type u) {
  Rot3 r;
  rotation_of(r, q);
  q_vec_type v;
  for (int i = 0; i < 3; ++i) v[i] = r[i][0] * u[0] + r[i][1] * u[1] + r[i][2] * u[2];
  // The result is built in v so dest may equal u.
  q_vec_copy(dest, v);
}

void q_from_two_vecs(q_type dest, const q_vec_type from, const q_vec_type to) {
  q_vec_type a, b;
  q_vec_normalize(a, from);
  q_vec_normalize(b, to);
  // A zero-length vector on either side gives the identity.
  if (q_vec_magnitude(a) == 0.0 || q_vec_magnitude(b) == 0.0) {
    q_make(dest, 0.0, 0.0, 0.0, 0.0);
    return;
  }
  const double d = q_vec_dot_product(a, b);
  q_type r;
  if (d < -1.0 + 1e-12) {
    // Opposite: half turn about an axis perpendicular to `from`, taken from
    // the coordinate axis least aligned with it.
    q_vec_type other = {0.0, 0.0, 0.0};
    const double ax = std::fabs(a[0]), ay = std::fabs(a[1]), az = std::fabs(a[2]);
    // Example: from (1,0,0), y is picked, the axis is (1,0,0)×(0,1,0) = (0,0,1), and the result is
    // a half turn about z.
    other[ax <= ay && ax <= az ? 0 : (ay <= az ? 1 : 2)] = 1.0;
    q_vec_type axis;
    q_vec_cross_product(axis, a, other);
    q_vec_normalize(axis, axis);
    r[Q_X] = axis[0];
    r[Q_Y] = axis[1];
    r[Q_Z] = axis[2];
    r[Q_W] = 0.0;
  } else {
    // (a x b, 1 + a.b) is the rotation by the angle between them, doubled in
    // length; normalising halves the angle to the one wanted.
    q_vec_type c;
    q_vec_cross_product(c, a, b);
    r[Q_X] = c[0];
    r[Q_Y] = c[1];
    r[Q_Z] = c[2];
    // Example: (1,0,0) to (0,1,0) gives (0,0,1,1), which normalises to a quarter turn about z.
    r[Q_W] = 1.0 + d;
  }
  q_normalize(dest, r);
}

void q_from_row_matrix(q_type q, const q_matrix_type m) {
  Rot3 r;  // the col form is the transpose of the row form
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
  quat_of(q, r);
}

void q_from_ogl_matrix(q_type q, const qogl_matrix_type m) {
  q_matrix_type row;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) row[i][j] = m[4 * i + j];
  q_from_row_matrix(q, row);
}

void q_to_row_matrix(q_matrix_type m, const q_type q) {
  Rot3 r;
  rotation_of(r, q);
  // identity4 leaves row 3 and column 3 as identity, so the matrix carries no translation.
  identity4(m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = r[j][i];
}

void q_to_col_matrix(q_matrix_type m, const q_type q) {
  Rot3 r;
  rotation_of(r, q);
  identity4(m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
}

void q_to_ogl_matrix(qogl_matrix_type m, const q_type q) {
  q_matrix_type row;
  q_to_row_matrix(row, q);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[4 * i + j] = row[i][j];
}

void q_matrix_mult(q_matrix_type r, const q_matrix_type a, const q_matrix_type b) {
  q_matrix_type t;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
  // The product is built in t so r may be a or b.
  q_matrix_copy(r, t);
}

void q_vec_add(q_vec_type dest, const q_vec_type a, const q_vec_type b) {
  for (int i = 0; i < 3; ++i) dest[i] = a[i] + b[i];
}

void q_vec_subtract(q_vec_type dest, const q_vec_type a, const q_vec_type b) {
  for (int i = 0; i < 3; ++i) dest[i] = a[i] - b[i];
}

void q_vec_scale(q_vec_type dest, double s, const q_vec_type v) {
  for (int i = 0; i < 3; ++i) dest[i] = s * v[i];
}

void q_vec_invert(q_vec_type dest, const q_vec_type v) {
  for (int i = 0; i < 3; ++i) dest[i] = -v[i];
}

void q_vec_normalize(q_vec_type dest, const q_vec_type v) {
  const double n = q_vec_magnitude(v);
  // A zero vector stays zero instead of being divided by 0.
  if (n == 0.0) {
    q_vec_set(dest, 0.0, 0.0, 0.0);
    return;
  }
  for (int i = 0; i < 3; ++i) dest[i] = v[i] / n;
}

double q_vec_magnitude(const q_vec_type v) { return std::sqrt(q_vec_dot_product(v, v)); }

double q_vec_distance(const q_vec_type a, const q_vec_type b) {
  q_vec_type d;
  q_vec_subtract(d, a, b);
  return q_vec_magnitude(d);
}

double q_vec_dot_product(const q_vec_type a, const q_vec_type b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void q_vec_cross_product(q_vec_type dest, const q_vec_type a, const q_vec_type b) {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  q_vec_set(dest, x, y, z);
}

// %f prints six decimal places.
void q_print(const q_type q) { std::printf("(%f, %f, %f, %f)\n", q[Q_X], q[Q_Y], q[Q_Z], q[Q_W]); }

void q_vec_print(const q_vec_type v) { std::printf("(%f, %f, %f)\n", v[Q_X], v[Q_Y], v[Q_Z]); }

void q_print_matrix(const q_matrix_type m) {
  for (int i = 0; i < 4; ++i) std::printf("%f %f %f %f\n", m[i][0], m[i][1], m[i][2], m[i][3]);
}

}  // extern "C"
