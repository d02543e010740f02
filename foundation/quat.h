// Quaternion, vector and 4x4 matrix arithmetic for poses: plain free functions
// with C linkage on fixed-size double arrays.
//
// Conventions (contracts every function below keeps):
// - A quaternion is q_type {x, y, z, w}: vector part first, scalar last.
//   Products are Hamilton products; a unit quaternion q rotates a vector v to
//   q v q^-1 (right-handed: a positive angle about +z turns +x toward +y).
// - q_mult(q, a, b) is a·b, the rotation b followed by the rotation a:
//   q_xform(v, a·b, u) == q_xform(v, a, q_xform(., b, u)).
// - Angles are radians. Euler angles are (yaw, pitch, roll): yaw about z,
//   pitch about y, roll about x, composed as Rz(yaw)·Ry(pitch)·Rx(roll), that
//   is roll first, then pitch, then yaw, all about the fixed axes.
// - A "row matrix" maps a row vector p to p·M (translation in row 3); a "col
//   matrix" maps a column vector to M·p (translation in column 3). The row
//   matrix of a rotation is the transpose of its col matrix. Both are indexed
//   m[row][column]. For row matrices A·B applies A first; for col matrices B.
// - An OpenGL matrix (qogl_matrix_type) is the col matrix stored column-major,
//   so its 16 doubles are, in order, exactly the 16 doubles of the row matrix
//   stored row-major: ogl[4*i + j] == row[i][j]; translation in 12, 13, 14.
// - The destination is always the first argument and may be the same array
//   as any operand: every function reads all of its inputs before writing.
// - Quaternions need not be exactly unit length where a rotation is read from
//   them (q_xform, q_to_*_matrix, q_to_axis_angle, q_to_euler): the rotation
//   of q/|q| is used. The zero quaternion stands for the identity there.
#ifndef DULO_FOUNDATION_QUAT_H
#define DULO_FOUNDATION_QUAT_H

#define Q_PI 3.14159265358979323846

// Indices into q_type and q_vec_type.
enum { Q_X = 0, Q_Y = 1, Q_Z = 2, Q_W = 3 };

typedef double q_vec_type[3];
typedef double q_type[4];
typedef double q_matrix_type[4][4];
typedef double qogl_matrix_type[16];

// A pose: translation xyz, then rotation quat (x, y, z, w). As a transform it
// maps a point p to quat applied to p, plus xyz.
struct q_xyz_quat_struct {
  q_vec_type xyz;
  q_type quat;
};
typedef struct q_xyz_quat_struct q_xyz_quat_type;

#ifdef __cplusplus
extern "C" {
#endif

// ---- copies and setting
void q_copy(q_type dest, const q_type src);
void q_vec_copy(q_vec_type dest, const q_vec_type src);
void q_matrix_copy(q_matrix_type dest, const q_matrix_type src);
void q_vec_set(q_vec_type v, double x, double y, double z);

// ---- axis and angle
// Unit quaternion of the rotation by `angle` about the axis (x, y, z), which
// need not be unit length. A zero axis gives the identity (0, 0, 0, 1).
// q_make and q_from_axis_angle are the same function.
void q_make(q_type q, double x, double y, double z, double angle);
void q_from_axis_angle(q_type q, double x, double y, double z, double angle);

// Unit axis and angle of q's rotation, with the angle in [0, pi]. A rotation
// by nothing (or the zero quaternion) gives axis (0, 0, 1) and angle 0.
void q_to_axis_angle(double *x, double *y, double *z, double *angle, const q_type q);

// ---- Euler angles (yaw about z, pitch about y, roll about x; see above)
void q_from_euler(q_type q, double yaw, double pitch, double roll);

// angles[0] = yaw, angles[1] = pitch, angles[2] = roll, with yaw and roll in
// [-pi, pi] and pitch in [-pi/2, pi/2]. At pitch +-pi/2 (gimbal lock) only
// yaw -+ roll is defined; roll is then reported as 0.
void q_to_euler(q_vec_type angles, const q_type q);

// The col matrix Rz(yaw)·Ry(pitch)·Rx(roll): zero translation, m[3][3] = 1.
void q_euler_to_col_matrix(q_matrix_type m, double yaw, double pitch, double roll);

// ---- quaternion algebra
// dest = a·b (Hamilton product): rotate by b, then by a.
void q_mult(q_type dest, const q_type a, const q_type b);

// dest = src^-1 = conjugate / |src|^2. The zero quaternion has no inverse
// and is returned as zero.
void q_invert(q_type dest, const q_type src);

// dest = src / |src|. The zero quaternion gives the identity (0, 0, 0, 1).
void q_normalize(q_type dest, const q_type src);

// Spherical linear interpolation between unit quaternions along the shorter
// arc: t = 0 gives `from`, t = 1 the rotation of `to` (as `to` or -`to`,
// whichever lies on from's side), t = 0.5 the rotation halfway. t outside
// [0, 1] extrapolates along the same arc. The result has unit length.
void q_slerp(q_type dest, const q_type from, const q_type to, double t);

// dest = u rotated by q.
void q_xform(q_vec_type dest, const q_type q, const q_vec_type u);

// Unit quaternion of the smallest rotation that turns the direction of
// `from` onto the direction of `to` (lengths do not matter). Parallel vectors
// give the identity; opposite vectors a half turn about an axis
// perpendicular to `from`; a zero vector gives the identity.
void q_from_two_vecs(q_type dest, const q_vec_type from, const q_vec_type to);

// ---- matrices
// The rotation of a row / OpenGL matrix's upper-left 3x3 block, which should
// be orthonormal (translation and the last column are ignored). The result
// is unit length with w >= 0.
void q_from_row_matrix(q_type q, const q_matrix_type m);
void q_from_ogl_matrix(q_type q, const qogl_matrix_type m);

// Full 4x4 matrices of q's rotation: zero translation, [3][3] (or [15]) = 1.
// Row: p·m == q_xform(p). Col: m·p == q_xform(p). OpenGL: as described above.
void q_to_row_matrix(q_matrix_type m, const q_type q);
void q_to_col_matrix(q_matrix_type m, const q_type q);
void q_to_ogl_matrix(qogl_matrix_type m, const q_type q);

// r = a·b (ordinary 4x4 product).
void q_matrix_mult(q_matrix_type r, const q_matrix_type a, const q_matrix_type b);

// ---- 3-vectors
void q_vec_add(q_vec_type dest, const q_vec_type a, const q_vec_type b);       // a + b
void q_vec_subtract(q_vec_type dest, const q_vec_type a, const q_vec_type b);  // a - b
void q_vec_scale(q_vec_type dest, double s, const q_vec_type v);               // s·v
void q_vec_invert(q_vec_type dest, const q_vec_type v);                        // -v
// v / |v|; the zero vector stays zero.
void q_vec_normalize(q_vec_type dest, const q_vec_type v);
double q_vec_magnitude(const q_vec_type v);
double q_vec_distance(const q_vec_type a, const q_vec_type b);  // |a - b|
double q_vec_dot_product(const q_vec_type a, const q_vec_type b);
void q_vec_cross_product(q_vec_type dest, const q_vec_type a, const q_vec_type b);  // a x b

// ---- debugging aids, on standard output (a matrix takes four lines)
void q_print(const q_type q);
void q_vec_print(const q_vec_type v);
void q_print_matrix(const q_matrix_type m);

#ifdef __cplusplus
}
#endif

#endif
