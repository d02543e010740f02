// Poses as a translation plus a rotation (q_xyz_quat_type, foundation/quat.h):
// the pose maps a point p to quat applied to p, plus xyz. Conversions to and
// from 4x4 row matrices (p·M, translation in row 3) and 16-double OpenGL
// matrices (translation in elements 12, 13, 14).
//
// The destination is always the first argument and may be the same object
// as any source.
#ifndef DULO_FOUNDATION_POSE_H
#define DULO_FOUNDATION_POSE_H

#include "foundation/quat.h"

#ifdef __cplusplus
extern "C" {
#endif

// The inverse pose: quat = src.quat^-1, xyz = -src.xyz rotated by that
// inverse. Composing a pose with its inverse gives the identity.
void q_xyz_quat_invert(q_xyz_quat_type *dest, const q_xyz_quat_type *src);

// C = A followed by B in A's frame, so that C(p) == A(B(p)):
// C.xyz = A.xyz + A.quat applied to B.xyz; C.quat = A.quat·B.quat, normalised.
void q_xyz_quat_compose(q_xyz_quat_type *C, const q_xyz_quat_type *A, const q_xyz_quat_type *B);

// dest = pose.quat applied to v, plus pose.xyz.
void q_xyz_quat_xform(q_vec_type dest, const q_xyz_quat_type *pose, const q_vec_type v);

// Pose of a row matrix: rotation from its upper-left 3x3 (q_from_row_matrix),
// translation from m[3][0], m[3][1], m[3][2].
void q_row_matrix_to_xyz_quat(q_xyz_quat_type *dest, const q_matrix_type m);

// Row matrix of a pose: q_to_row_matrix of the rotation with the translation
// in row 3, so that p·m == q_xyz_quat_xform(pose, p).
void q_xyz_quat_to_row_matrix(q_matrix_type m, const q_xyz_quat_type *src);

// Pose of an OpenGL matrix: rotation by q_from_ogl_matrix, translation from
// elements 12, 13, 14.
void q_ogl_matrix_to_xyz_quat(q_xyz_quat_type *dest, const qogl_matrix_type m);

// OpenGL matrix of a pose: q_to_ogl_matrix of the rotation, translation in
// elements 12, 13, 14.
void q_xyz_quat_to_ogl_matrix(qogl_matrix_type m, const q_xyz_quat_type *src);

#ifdef __cplusplus
}
#endif

#endif
