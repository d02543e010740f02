/*
 * Pose operations built on the quaternion and vector routines of quat.h. Each writes into a local
 * and copies it out at the end, so a destination may be the same object as a source. The matrix
 * writers copy the pose first, fill in the rotation, then place the translation in row 3 or in
 * elements 12 to 14.
 */
#include "foundation/pose.h"

extern "C" {

void q_xyz_quat_invert(q_xyz_quat_type *dest, const q_xyz_quat_type *src) {
  q_xyz_quat_type r;
  q_invert(r.quat, src->quat);
  // Example: xyz (1,0,0) with a quarter turn about z inverts to -(1,0,0) turned back a quarter
  // turn, which is (0,1,0).
  q_vec_invert(r.xyz, src->xyz);
  q_xform(r.xyz, r.quat, r.xyz);
  *dest = r;
}

void q_xyz_quat_compose(q_xyz_quat_type *C, const q_xyz_quat_type *A, const q_xyz_quat_type *B) {
  // Through a temporary: callers pass C == A or C == B.
  q_xyz_quat_type r;
  q_xform(r.xyz, A->quat, B->xyz);
  q_vec_add(r.xyz, A->xyz, r.xyz);
  q_mult(r.quat, A->quat, B->quat);
  // Renormalising keeps composed rotations unit length despite rounding or non-unit inputs.
  q_normalize(r.quat, r.quat);
  *C = r;
}

void q_xyz_quat_xform(q_vec_type dest, const q_xyz_quat_type *pose, const q_vec_type v) {
  q_vec_type r;
  q_xform(r, pose->quat, v);
  q_vec_add(dest, r, pose->xyz);
}

void q_row_matrix_to_xyz_quat(q_xyz_quat_type *dest, const q_matrix_type m) {
  q_xyz_quat_type r;
  q_from_row_matrix(r.quat, m);
  q_vec_set(r.xyz, m[3][0], m[3][1], m[3][2]);
  *dest = r;
}

void q_xyz_quat_to_row_matrix(q_matrix_type m, const q_xyz_quat_type *src) {
  const q_xyz_quat_type p = *src;
  q_to_row_matrix(m, p.quat);
  m[3][0] = p.xyz[0];
  m[3][1] = p.xyz[1];
  m[3][2] = p.xyz[2];
}

void q_ogl_matrix_to_xyz_quat(q_xyz_quat_type *dest, const qogl_matrix_type m) {
  q_xyz_quat_type r;
  q_from_ogl_matrix(r.quat, m);
  q_vec_set(r.xyz, m[12], m[13], m[14]);
  *dest = r;
}

void q_xyz_quat_to_ogl_matrix(qogl_matrix_type m, const q_xyz_quat_type *src) {
  const q_xyz_quat_type p = *src;
  q_to_ogl_matrix(m, p.quat);
  m[12] = p.xyz[0];
  m[13] = p.xyz[1];
  m[14] = p.xyz[2];
}

}  // extern "C"
