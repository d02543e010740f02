/*
 * Packs and unpacks every force-device payload, and implements the device base and its client.
 * Each encoder writes fixed fields into a dulo_PayloadWriter with an exact capacity and returns
 * the byte count. Each decoder reads into locals and copies them to the caller only on success, so
 * a failed decode leaves the outputs unchanged. dulo_ForceDevice registers the message types and
 * sends force reports. dulo_ForceDevice_Remote keeps the surface, constraint, field and effect
 * state that later sends reuse, forwards incoming force reports to registered handlers, and sends
 * each request reliably, stamped with the current wall-clock time.
 */
#include "core/force_device.h"

#include <sys/time.h>

#include <cstring>

#include "core/payload_cursor.h"
#include "foundation/diagnostics.h"

namespace {

// Reads a whole payload of one exact length; false leaves the outputs alone.
template <typename F>
bool read_exact(const char *buf, dulo_int32 len, dulo_int32 expected, F read) {
  // A wrong length is rejected before any read, and callers copy their scratch values out only
  // when this returns true.
  if (len != expected) return false;
  dulo_PayloadReader r(buf, len);
  read(r);
  return r.done();
}

// The position of each name must match the position of its id in register_types(); the
// static_assert there checks only that the counts agree, not the order.
const char *kTypeNames[] = {
    "Force",          "Plane",           "Surface Off",        "Constraint",
    "Force Field",    "Custom Effect",   "Collision Mode",     "addObject",
    "addObjectExScene", "setVertex",     "setNormal",          "setTriangle",
    "removeTriangle", "updateTrimeshChanges", "transformTrimesh", "setTrimeshType",
    "setObjectPosition", "setObjectOrientation", "setObjectScale", "removeObject",
    "moveToParent",   "setHapticOrigin", "setHapticScale",     "setSceneOrigin",
    "setObjectIsTouchable", "clearTrimesh"};

}  // namespace

// ---- effect and report coders

dulo_int32 dulo_encode_force(char *buf, const dulo_float64 force[3]) {
  // Three float64 components, so the payload is always 24 bytes.
  return dulo_PayloadWriter(buf, 24).put_array(force, 3).length();
}
int dulo_decode_force(const char *buf, dulo_int32 len, dulo_float64 force[3]) {
  dulo_float64 f[3];
  // Decodes into f first, so a short, long or unreadable payload leaves force untouched.
  if (!read_exact(buf, len, 24, [&](dulo_PayloadReader &r) { r.get_array(f, 3); })) return -1;
  std::memcpy(force, f, sizeof f);
  return 0;
}

dulo_int32 dulo_encode_force_surface(char *buf, const dulo_ForceSurface &s) {
  // The capacity of 60 has to equal the total size of the four plane entries and the eleven
  // scalars, and the decoder insists on exactly the same length and field order.
  return dulo_PayloadWriter(buf, 60)
      .put_array(s.plane, 4)
      .put(s.spring)
      .put(s.damping)
      .put(s.static_friction)
      .put(s.dynamic_friction)
      .put(s.recovery_cycles)
      .put(s.adhesion_normal)
      .put(s.adhesion_lateral)
      .put(s.buzz_frequency)
      .put(s.buzz_amplitude)
      .put(s.texture_wavelength)
      .put(s.texture_amplitude)
      .length();
}
int dulo_decode_force_surface(const char *buf, dulo_int32 len, dulo_ForceSurface *s) {
  dulo_ForceSurface o;
  if (!read_exact(buf, len, 60, [&](dulo_PayloadReader &r) {
        r.get_array(o.plane, 4)
            .get(&o.spring)
            .get(&o.damping)
            .get(&o.static_friction)
            .get(&o.dynamic_friction)
            .get(&o.recovery_cycles)
            .get(&o.adhesion_normal)
            .get(&o.adhesion_lateral)
            .get(&o.buzz_frequency)
            .get(&o.buzz_amplitude)
            .get(&o.texture_wavelength)
            .get(&o.texture_amplitude);
      })) {
    return -1;
  }
  *s = o;
  return 0;
}

dulo_int32 dulo_encode_force_constraint(char *buf, const dulo_ForceConstraint &c) {
  // 72 bytes: enable, geometry and spring, then five 3-vectors in the order the decoder reads them
  // back.
  return dulo_PayloadWriter(buf, 72)
      .put(c.enable)
      .put(c.geometry)
      .put(c.spring)
      .put_array(c.point, 3)
      .put_array(c.line_point, 3)
      .put_array(c.line_direction, 3)
      .put_array(c.plane_point, 3)
      .put_array(c.plane_normal, 3)
      .length();
}
int dulo_decode_force_constraint(const char *buf, dulo_int32 len, dulo_ForceConstraint *c) {
  dulo_ForceConstraint o;
  if (!read_exact(buf, len, 72, [&](dulo_PayloadReader &r) {
        r.get(&o.enable)
            .get(&o.geometry)
            .get(&o.spring)
            .get_array(o.point, 3)
            .get_array(o.line_point, 3)
            .get_array(o.line_direction, 3)
            .get_array(o.plane_point, 3)
            .get_array(o.plane_normal, 3);
      })) {
    return -1;
  }
  *c = o;
  return 0;
}

dulo_int32 dulo_encode_force_field(char *buf, const dulo_ForceField &f) {
  // 64 bytes: origin and force at origin, the 3x3 jacobian row by row, then the radius.
  dulo_PayloadWriter w(buf, 64);
  w.put_array(f.origin, 3).put_array(f.force, 3);
  for (int i = 0; i < 3; ++i) w.put_array(f.jacobian[i], 3);
  return w.put(f.radius).length();
}
int dulo_decode_force_field(const char *buf, dulo_int32 len, dulo_ForceField *f) {
  dulo_ForceField o;
  if (!read_exact(buf, len, 64, [&](dulo_PayloadReader &r) {
        r.get_array(o.origin, 3).get_array(o.force, 3);
        for (int i = 0; i < 3; ++i) r.get_array(o.jacobian[i], 3);
        r.get(&o.radius);
      })) {
    return -1;
  }
  *f = o;
  return 0;
}

dulo_int32 dulo_encode_force_effect(char *buf, const dulo_ForceEffect &e) {
  // Returns -1 without writing when there are too many parameters; send() rejects that negative
  // length, so no message goes out.
  if (e.count > static_cast<dulo_uint32>(dulo_FORCE_MAX_EFFECT_PARAMS)) return -1;
  return dulo_PayloadWriter(buf, dulo_FORCE_MAX_PAYLOAD)
      .put(e.effect)
      .put(e.running)
      .put(e.count)
      .put_array(e.params, static_cast<int>(e.count))
      .length();
}
int dulo_decode_force_effect(const char *buf, dulo_int32 len, dulo_ForceEffect *e) {
  // A payload needs at least the 12-byte header of effect, running and count.
  if (len < 12 || len > dulo_FORCE_MAX_PAYLOAD) return -1;
  dulo_ForceEffect o;
  dulo_PayloadReader r(buf, len);
  r.get(&o.effect).get(&o.running).get(&o.count);
  // count is checked against the maximum before 4 * count is computed, so the product is only
  // formed for a bounded count. For example, count 2 requires exactly 8 bytes after the header,
  // which means a total length of 20.
  if (!r.ok() || o.count > static_cast<dulo_uint32>(dulo_FORCE_MAX_EFFECT_PARAMS) ||
      static_cast<dulo_int32>(4 * o.count) != r.left()) {
    return -1;
  }
  r.get_array(o.params, static_cast<int>(o.count));
  if (!r.done()) return -1;
  *e = o;
  return 0;
}

dulo_int32 dulo_encode_force_collision_mode(char *buf, dulo_int32 mode) {
  return dulo_PayloadWriter(buf, 4).put(mode).length();
}
int dulo_decode_force_collision_mode(const char *buf, dulo_int32 len, dulo_int32 *mode) {
  dulo_int32 m = -1;
  // Only modes 0 and 1 are accepted; the Remote sends 1 from useGhost() and 0 from
  // useContactSurfaces().
  if (!read_exact(buf, len, 4, [&](dulo_PayloadReader &r) { r.get(&m); }) || (m != 0 && m != 1)) {
    return -1;
  }
  *mode = m;
  return 0;
}

// ---- scene request coders

dulo_int32 dulo_ForceDevice::encode_addObject(char *buf, dulo_int32 obj, dulo_int32 parent) {
  // 8 bytes: the object id, then its parent id.
  return dulo_PayloadWriter(buf, 8).put(obj).put(parent).length();
}
int dulo_ForceDevice::decode_addObject(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                       dulo_int32 *parent) {
  dulo_int32 a = 0, b = 0;
  if (!read_exact(buf, len, 8, [&](dulo_PayloadReader &r) { r.get(&a).get(&b); })) return -1;
  *obj = a;
  *parent = b;
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_addObjectExScene(char *buf, dulo_int32 obj) {
  return dulo_PayloadWriter(buf, 4).put(obj).length();
}
int dulo_ForceDevice::decode_addObjectExScene(const char *buf, dulo_int32 len, dulo_int32 *obj) {
  dulo_int32 a = 0;
  if (!read_exact(buf, len, 4, [&](dulo_PayloadReader &r) { r.get(&a); })) return -1;
  *obj = a;
  return 0;
}

namespace {

// Shared by the vertex and normal requests: an object id, an index and three float32 coordinates,
// 20 bytes in all.
dulo_int32 encode_point(char *buf, dulo_int32 obj, dulo_int32 n, dulo_float32 x, dulo_float32 y,
                        dulo_float32 z) {
  return dulo_PayloadWriter(buf, 20).put(obj).put(n).put(x).put(y).put(z).length();
}
int decode_point(const char *buf, dulo_int32 len, dulo_int32 *obj, dulo_int32 *n, dulo_float32 *x,
                 dulo_float32 *y, dulo_float32 *z) {
  dulo_int32 a = 0, b = 0;
  dulo_float32 v[3] = {0, 0, 0};
  if (!read_exact(buf, len, 20, [&](dulo_PayloadReader &r) { r.get(&a).get(&b).get_array(v, 3); })) {
    return -1;
  }
  *obj = a;
  *n = b;
  *x = v[0];
  *y = v[1];
  *z = v[2];
  return 0;
}

dulo_int32 encode_ints(char *buf, std::initializer_list<dulo_int32> values) {
  // The capacity is 4 bytes per value, so one value gives 4 bytes and eight give 32.
  dulo_PayloadWriter w(buf, 4 * static_cast<dulo_int32>(values.size()));
  for (dulo_int32 v : values) w.put(v);
  return w.length();
}

// Decodes exactly n int32s into out[0 .. n).
bool decode_ints(const char *buf, dulo_int32 len, dulo_int32 *out, int n) {
  // The scratch array holds at most 8 values, so n must not exceed 8. The callers here pass 1, 2
  // or 8.
  dulo_int32 v[8] = {};
  if (!read_exact(buf, len, 4 * n, [&](dulo_PayloadReader &r) { r.get_array(v, n); })) {
    return false;
  }
  // Copies only after a full decode, so out is unchanged whenever false is returned.
  std::memcpy(out, v, sizeof(dulo_int32) * static_cast<size_t>(n));
  return true;
}

dulo_int32 encode_obj_vec3(char *buf, dulo_int32 obj, const dulo_float32 v[3]) {
  // 16 bytes: an object id and a float32 3-vector. Used for both position and scale.
  return dulo_PayloadWriter(buf, 16).put(obj).put_array(v, 3).length();
}
int decode_obj_vec3(const char *buf, dulo_int32 len, dulo_int32 *obj, dulo_float32 out[3]) {
  dulo_int32 a = 0;
  dulo_float32 v[3] = {0, 0, 0};
  if (!read_exact(buf, len, 16, [&](dulo_PayloadReader &r) { r.get(&a).get_array(v, 3); })) {
    return -1;
  }
  *obj = a;
  std::memcpy(out, v, sizeof v);
  return 0;
}

dulo_int32 encode_origin(char *buf, const dulo_float32 pos[3], const dulo_float32 axis[3],
                         dulo_float32 angle) {
  // 28 bytes: a position, a rotation axis and an angle. Shared by the haptic-origin and
  // scene-origin requests.
  return dulo_PayloadWriter(buf, 28).put_array(pos, 3).put_array(axis, 3).put(angle).length();
}
int decode_origin(const char *buf, dulo_int32 len, dulo_float32 pos[3], dulo_float32 axis[3],
                  dulo_float32 *angle) {
  dulo_float32 p[3], a[3], g = 0;
  if (!read_exact(buf, len, 28,
                  [&](dulo_PayloadReader &r) { r.get_array(p, 3).get_array(a, 3).get(&g); })) {
    return -1;
  }
  std::memcpy(pos, p, sizeof p);
  std::memcpy(axis, a, sizeof a);
  *angle = g;
  return 0;
}

}  // namespace

dulo_int32 dulo_ForceDevice::encode_vertex(char *buf, dulo_int32 obj, dulo_int32 vertex,
                                           dulo_float32 x, dulo_float32 y, dulo_float32 z) {
  // Same layout as a normal; only the message type chosen by the caller tells the two apart.
  return encode_point(buf, obj, vertex, x, y, z);
}
int dulo_ForceDevice::decode_vertex(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                    dulo_int32 *vertex, dulo_float32 *x, dulo_float32 *y,
                                    dulo_float32 *z) {
  return decode_point(buf, len, obj, vertex, x, y, z);
}
dulo_int32 dulo_ForceDevice::encode_normal(char *buf, dulo_int32 obj, dulo_int32 normal,
                                           dulo_float32 x, dulo_float32 y, dulo_float32 z) {
  return encode_point(buf, obj, normal, x, y, z);
}
int dulo_ForceDevice::decode_normal(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                    dulo_int32 *normal, dulo_float32 *x, dulo_float32 *y,
                                    dulo_float32 *z) {
  return decode_point(buf, len, obj, normal, x, y, z);
}

dulo_int32 dulo_ForceDevice::encode_triangle(char *buf, dulo_int32 obj, dulo_int32 triangle,
                                             dulo_int32 v0, dulo_int32 v1, dulo_int32 v2,
                                             dulo_int32 n0, dulo_int32 n1, dulo_int32 n2) {
  // Eight int32s in this order (object, triangle, three vertex indices, three normal indices), 32
  // bytes.
  return encode_ints(buf, {obj, triangle, v0, v1, v2, n0, n1, n2});
}
int dulo_ForceDevice::decode_triangle(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                      dulo_int32 *triangle, dulo_int32 *v0, dulo_int32 *v1,
                                      dulo_int32 *v2, dulo_int32 *n0, dulo_int32 *n1,
                                      dulo_int32 *n2) {
  dulo_int32 v[8];
  if (!decode_ints(buf, len, v, 8)) return -1;
  *obj = v[0];
  *triangle = v[1];
  *v0 = v[2];
  *v1 = v[3];
  *v2 = v[4];
  *n0 = v[5];
  *n1 = v[6];
  *n2 = v[7];
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_removeTriangle(char *buf, dulo_int32 obj,
                                                   dulo_int32 triangle) {
  return encode_ints(buf, {obj, triangle});
}
int dulo_ForceDevice::decode_removeTriangle(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                            dulo_int32 *triangle) {
  dulo_int32 v[2];
  if (!decode_ints(buf, len, v, 2)) return -1;
  *obj = v[0];
  *triangle = v[1];
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_updateTrimeshChanges(char *buf, dulo_int32 obj,
                                                         dulo_float32 spring,
                                                         dulo_float32 static_friction,
                                                         dulo_float32 dynamic_friction,
                                                         dulo_float32 damping) {
  // The four float32 coefficients follow the object id in the order spring, static friction,
  // dynamic friction, damping; the decoder returns them as c1 to c4 in that same order.
  return dulo_PayloadWriter(buf, 20)
      .put(obj)
      .put(spring)
      .put(static_friction)
      .put(dynamic_friction)
      .put(damping)
      .length();
}
int dulo_ForceDevice::decode_updateTrimeshChanges(const char *buf, dulo_int32 len,
                                                  dulo_int32 *obj, dulo_float32 *c1,
                                                  dulo_float32 *c2, dulo_float32 *c3,
                                                  dulo_float32 *c4) {
  dulo_int32 a = 0;
  dulo_float32 c[4];
  if (!read_exact(buf, len, 20, [&](dulo_PayloadReader &r) { r.get(&a).get_array(c, 4); })) {
    return -1;
  }
  *obj = a;
  *c1 = c[0];
  *c2 = c[1];
  *c3 = c[2];
  *c4 = c[3];
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_trimeshTransform(char *buf, dulo_int32 obj,
                                                     const dulo_float32 matrix[16]) {
  // 68 bytes: the object id followed by the 16 matrix entries.
  return dulo_PayloadWriter(buf, 68).put(obj).put_array(matrix, 16).length();
}
int dulo_ForceDevice::decode_trimeshTransform(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                              dulo_float32 matrix[16]) {
  dulo_int32 a = 0;
  dulo_float32 m[16];
  if (!read_exact(buf, len, 68, [&](dulo_PayloadReader &r) { r.get(&a).get_array(m, 16); })) {
    return -1;
  }
  *obj = a;
  std::memcpy(matrix, m, sizeof m);
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_setTrimeshType(char *buf, dulo_int32 obj, dulo_int32 type) {
  return encode_ints(buf, {obj, type});
}
int dulo_ForceDevice::decode_setTrimeshType(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                            dulo_int32 *type) {
  dulo_int32 v[2];
  if (!decode_ints(buf, len, v, 2)) return -1;
  *obj = v[0];
  *type = v[1];
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_objectPosition(char *buf, dulo_int32 obj,
                                                   const dulo_float32 pos[3]) {
  return encode_obj_vec3(buf, obj, pos);
}
int dulo_ForceDevice::decode_objectPosition(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                            dulo_float32 pos[3]) {
  return decode_obj_vec3(buf, len, obj, pos);
}

dulo_int32 dulo_ForceDevice::encode_objectOrientation(char *buf, dulo_int32 obj,
                                                      const dulo_float32 axis[3],
                                                      dulo_float32 angle) {
  // 20 bytes: the object id, the axis and the angle, the same fields as the origin layout but
  // without a position.
  return dulo_PayloadWriter(buf, 20).put(obj).put_array(axis, 3).put(angle).length();
}
int dulo_ForceDevice::decode_objectOrientation(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                               dulo_float32 axis[3], dulo_float32 *angle) {
  dulo_int32 a = 0;
  dulo_float32 v[3], g = 0;
  if (!read_exact(buf, len, 20,
                  [&](dulo_PayloadReader &r) { r.get(&a).get_array(v, 3).get(&g); })) {
    return -1;
  }
  *obj = a;
  std::memcpy(axis, v, sizeof v);
  *angle = g;
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_objectScale(char *buf, dulo_int32 obj,
                                                const dulo_float32 scale[3]) {
  return encode_obj_vec3(buf, obj, scale);
}
int dulo_ForceDevice::decode_objectScale(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                         dulo_float32 scale[3]) {
  return decode_obj_vec3(buf, len, obj, scale);
}

dulo_int32 dulo_ForceDevice::encode_removeObject(char *buf, dulo_int32 obj) {
  return encode_ints(buf, {obj});
}
int dulo_ForceDevice::decode_removeObject(const char *buf, dulo_int32 len, dulo_int32 *obj) {
  // Decodes straight into obj; decode_ints copies only on success, so obj is unchanged on failure.
  return decode_ints(buf, len, obj, 1) ? 0 : -1;
}

dulo_int32 dulo_ForceDevice::encode_moveToParent(char *buf, dulo_int32 obj, dulo_int32 parent) {
  return encode_ints(buf, {obj, parent});
}
int dulo_ForceDevice::decode_moveToParent(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                          dulo_int32 *parent) {
  dulo_int32 v[2];
  if (!decode_ints(buf, len, v, 2)) return -1;
  *obj = v[0];
  *parent = v[1];
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_setHapticOrigin(char *buf, const dulo_float32 pos[3],
                                                    const dulo_float32 axis[3],
                                                    dulo_float32 angle) {
  return encode_origin(buf, pos, axis, angle);
}
int dulo_ForceDevice::decode_setHapticOrigin(const char *buf, dulo_int32 len, dulo_float32 pos[3],
                                             dulo_float32 axis[3], dulo_float32 *angle) {
  return decode_origin(buf, len, pos, axis, angle);
}

dulo_int32 dulo_ForceDevice::encode_setHapticScale(char *buf, dulo_float32 scale) {
  return dulo_PayloadWriter(buf, 4).put(scale).length();
}
int dulo_ForceDevice::decode_setHapticScale(const char *buf, dulo_int32 len,
                                            dulo_float32 *scale) {
  dulo_float32 s = 0;
  if (!read_exact(buf, len, 4, [&](dulo_PayloadReader &r) { r.get(&s); })) return -1;
  *scale = s;
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_setSceneOrigin(char *buf, const dulo_float32 pos[3],
                                                   const dulo_float32 axis[3],
                                                   dulo_float32 angle) {
  return encode_origin(buf, pos, axis, angle);
}
int dulo_ForceDevice::decode_setSceneOrigin(const char *buf, dulo_int32 len, dulo_float32 pos[3],
                                            dulo_float32 axis[3], dulo_float32 *angle) {
  return decode_origin(buf, len, pos, axis, angle);
}

dulo_int32 dulo_ForceDevice::encode_setObjectIsTouchable(char *buf, dulo_int32 obj,
                                                         dulo_int16 touchable) {
  // 6 bytes: the int32 object id followed by an int16 flag.
  return dulo_PayloadWriter(buf, 6).put(obj).put(touchable).length();
}
int dulo_ForceDevice::decode_setObjectIsTouchable(const char *buf, dulo_int32 len,
                                                  dulo_int32 *obj, dulo_int16 *touchable) {
  dulo_int32 a = 0;
  dulo_int16 t = 0;
  if (!read_exact(buf, len, 6, [&](dulo_PayloadReader &r) { r.get(&a).get(&t); })) return -1;
  *obj = a;
  *touchable = t;
  return 0;
}

dulo_int32 dulo_ForceDevice::encode_clearTrimesh(char *buf, dulo_int32 obj) {
  return encode_ints(buf, {obj});
}
int dulo_ForceDevice::decode_clearTrimesh(const char *buf, dulo_int32 len, dulo_int32 *obj) {
  return decode_ints(buf, len, obj, 1) ? 0 : -1;
}

// ---- the device base

dulo_ForceDevice::dulo_ForceDevice(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  // Runs init() after the base class is set up.
  init();
}

dulo_ForceDevice::~dulo_ForceDevice() {
  // Removes the ping reporter only when answer_pings() managed to add it.
  if (answering_) remove_ping_reporter(ping_report, this);
}

int dulo_ForceDevice::register_types() {
  // Each address is paired by position with kTypeNames, and the full name is "dulo_ForceDevice "
  // plus that entry, for example "dulo_ForceDevice Force".
  dulo_int32 *const ids[] = {&force_message_type,
                             &plane_message_type,
                             &surface_off_message_type,
                             &constraint_message_type,
                             &force_field_message_type,
                             &custom_effect_message_type,
                             &collision_mode_message_type,
                             &addObject_message_type,
                             &addObjectExScene_message_type,
                             &setVertex_message_type,
                             &setNormal_message_type,
                             &setTriangle_message_type,
                             &removeTriangle_message_type,
                             &updateTrimeshChanges_message_type,
                             &transformTrimesh_message_type,
                             &setTrimeshType_message_type,
                             &setObjectPosition_message_type,
                             &setObjectOrientation_message_type,
                             &setObjectScale_message_type,
                             &removeObject_message_type,
                             &moveToParent_message_type,
                             &setHapticOrigin_message_type,
                             &setHapticScale_message_type,
                             &setSceneOrigin_message_type,
                             &setObjectIsTouchable_message_type,
                             &clearTrimesh_message_type};
  static_assert(sizeof ids / sizeof ids[0] == sizeof kTypeNames / sizeof kTypeNames[0],
                "one name per type id");
  for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
    const std::string name = std::string("dulo_ForceDevice ") + kTypeNames[i];
    *ids[i] = connection->register_message_type(name.c_str());
    // Stops at the first failed registration; ids after that one are not assigned in this call.
    if (*ids[i] < 0) return -1;
  }
  return 0;
}

void dulo_ForceDevice::answer_pings() {
  // Adds the reporter at most once. answering_ is set only when the add returns 0, so a failed add
  // can be tried again by a later call.
  if (!answering_ && add_ping_reporter(ping_report, this) == 0) answering_ = true;
}

void dulo_ForceDevice::ping_report(void *userdata) {
  // Static trampoline for the ping reporter; userdata is the device passed in answer_pings().
  static_cast<dulo_ForceDevice *>(userdata)->send_force_report();
}

int dulo_ForceDevice::send_force_report(dulo_uint32 class_of_service) {
  // A negative type means the type was never registered, so nothing is packed.
  if (connection == nullptr || force_message_type < 0) return -1;
  dulo_refresh_report_time(&report_time, &auto_stamp_);
  char buf[24];
  dulo_encode_force(buf, force);
  // Sends the current force as a 24-byte payload and returns pack_message's result unchanged.
  // Remote::send, by contrast, maps any nonzero result to -1.
  return connection->pack_message(sizeof buf, report_time, force_message_type, sender_id, buf,
                                  class_of_service);
}

// ---- the client

dulo_ForceDevice_Remote::dulo_ForceDevice_Remote(const char *name, dulo_Connection *c)
    : dulo_ForceDevice(name, c) {
  // With no connection or a failed registration, the client installs no force handler and does not
  // ping.
  if (connection == nullptr || force_message_type < 0) return;
  // The handler is registered for this device's sender id, with this object as its userdata.
  register_autodeleted_handler(force_message_type, handle_force, this, sender_id);
  ping_on_connect();
}

int dulo_ForceDevice_Remote::register_force_change_handler(void *userdata,
                                                           dulo_FORCECHANGEHANDLER handler) {
  return force_handlers_.register_handler(userdata, handler);
}
int dulo_ForceDevice_Remote::unregister_force_change_handler(void *userdata,
                                                             dulo_FORCECHANGEHANDLER handler) {
  return force_handlers_.unregister_handler(userdata, handler);
}

int dulo_ForceDevice_Remote::handle_force(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_ForceDevice_Remote *>(userdata);
  _dulo_FORCECB info;
  // A malformed report is dropped and 0 is returned. The warning is printed once per client
  // object, and later bad reports are dropped without a message.
  if (dulo_decode_force(p.buffer, p.payload_len, info.force) != 0) {
    if (!self->warned_malformed_) {
      self->warned_malformed_ = true;
      dulo_diagnostic("dulo_ForceDevice_Remote: dropped a malformed force report from %s (%d "
                      "bytes); further ones are dropped silently\n",
                      self->device_name(), p.payload_len);
    }
    return 0;
  }
  // Handlers receive the message's own timestamp, not the time of receipt.
  info.report_time = p.msg_time;
  self->force_handlers_.call_handlers(info);
  return 0;
}

int dulo_ForceDevice_Remote::send(dulo_int32 type, const char *buf, dulo_int32 len) {
  // A negative len is how an encoder reports failure, for example an effect with too many
  // parameters, so it is rejected here along with a missing connection or an unregistered type.
  if (connection == nullptr || type < 0 || len < 0) return -1;
  timeval now;
  gettimeofday(&now, nullptr);
  // Every request is packed with dulo_CONNECTION_RELIABLE and stamped with the current wall-clock
  // time.
  return connection->pack_message(static_cast<dulo_uint32>(len), now, type, sender_id, buf,
                                  dulo_CONNECTION_RELIABLE) == 0
             ? 0
             : -1;
}

void dulo_ForceDevice_Remote::set_plane(dulo_float32 a, dulo_float32 b, dulo_float32 c,
                                        dulo_float32 d) {
  // Only stores the plane; nothing is sent until sendSurface().
  surface.plane[0] = a;
  surface.plane[1] = b;
  surface.plane[2] = c;
  surface.plane[3] = d;
}

int dulo_ForceDevice_Remote::sendSurface() {
  char buf[60];
  // Sends the whole stored surface, including any coefficients changed since the last send.
  return send(plane_message_type, buf, dulo_encode_force_surface(buf, surface));
}

// Turning the surface off sends a zero-length payload.
int dulo_ForceDevice_Remote::stopSurface() { return send(surface_off_message_type, nullptr, 0); }

int dulo_ForceDevice_Remote::send_constraint() {
  char buf[72];
  return send(constraint_message_type, buf, dulo_encode_force_constraint(buf, constraint));
}

int dulo_ForceDevice_Remote::setConstraintMode(int geometry) {
  // Rejects geometry outside the NO_CONSTRAINT to PLANE_CONSTRAINT range and leaves the stored
  // constraint unchanged.
  if (geometry < NO_CONSTRAINT || geometry > PLANE_CONSTRAINT) return -1;
  constraint.geometry = geometry;
  // Each setter updates the stored constraint but sends it only while it is enabled; while
  // disabled it returns 0, and the new value goes out with the next enableConstraint() call.
  return constraint.enable != 0 ? send_constraint() : 0;
}
int dulo_ForceDevice_Remote::setConstraintKSpring(dulo_float32 k) {
  constraint.spring = k;
  return constraint.enable != 0 ? send_constraint() : 0;
}
int dulo_ForceDevice_Remote::setConstraintPoint(const dulo_float32 point[3]) {
  std::memcpy(constraint.point, point, sizeof constraint.point);
  return constraint.enable != 0 ? send_constraint() : 0;
}
int dulo_ForceDevice_Remote::setConstraintLinePoint(const dulo_float32 point[3]) {
  std::memcpy(constraint.line_point, point, sizeof constraint.line_point);
  return constraint.enable != 0 ? send_constraint() : 0;
}
int dulo_ForceDevice_Remote::setConstraintLineDirection(const dulo_float32 direction[3]) {
  std::memcpy(constraint.line_direction, direction, sizeof constraint.line_direction);
  return constraint.enable != 0 ? send_constraint() : 0;
}
int dulo_ForceDevice_Remote::setConstraintPlanePoint(const dulo_float32 point[3]) {
  std::memcpy(constraint.plane_point, point, sizeof constraint.plane_point);
  return constraint.enable != 0 ? send_constraint() : 0;
}
int dulo_ForceDevice_Remote::setConstraintPlaneNormal(const dulo_float32 normal[3]) {
  std::memcpy(constraint.plane_normal, normal, sizeof constraint.plane_normal);
  return constraint.enable != 0 ? send_constraint() : 0;
}
int dulo_ForceDevice_Remote::enableConstraint(int enable) {
  // Normalises any nonzero value to 1. This call always sends, so disabling transmits the stored
  // constraint with enable 0.
  constraint.enable = enable != 0 ? 1 : 0;
  return send_constraint();
}

int dulo_ForceDevice_Remote::sendForceField(const dulo_float32 origin[3],
                                            const dulo_float32 force_at_origin[3],
                                            const dulo_float32 jacobian[3][3],
                                            dulo_float32 radius) {
  // Stores the arguments as the current field before sending, so sendForceField() with no
  // arguments can send it again later.
  std::memcpy(field.origin, origin, sizeof field.origin);
  std::memcpy(field.force, force_at_origin, sizeof field.force);
  std::memcpy(field.jacobian, jacobian, sizeof field.jacobian);
  field.radius = radius;
  return sendForceField();
}
int dulo_ForceDevice_Remote::sendForceField() {
  char buf[64];
  return send(force_field_message_type, buf, dulo_encode_force_field(buf, field));
}
int dulo_ForceDevice_Remote::stopForceField() {
  // Sends a default-constructed field and leaves the stored field untouched, so sendForceField()
  // can resume it.
  dulo_ForceField off;
  char buf[64];
  return send(force_field_message_type, buf, dulo_encode_force_field(buf, off));
}

int dulo_ForceDevice_Remote::setCustomEffect(dulo_int32 effect, const dulo_float32 *params,
                                             dulo_uint32 count) {
  // A nonzero count needs a non-null params array; both failures print the same diagnostic.
  if (count > static_cast<dulo_uint32>(dulo_FORCE_MAX_EFFECT_PARAMS) ||
      (count > 0 && params == nullptr)) {
    dulo_diagnostic("dulo_ForceDevice_Remote: an effect takes at most %d parameters\n",
                    dulo_FORCE_MAX_EFFECT_PARAMS);
    return -1;
  }
  // Only stores the effect and leaves running as it was; startEffect() or stopEffect() transmits
  // it.
  effect_.effect = effect;
  effect_.count = count;
  // Copies 4 bytes per parameter, so count 3 copies 12 bytes; with count 0 params is never read.
  if (count > 0) std::memcpy(effect_.params, params, sizeof(dulo_float32) * count);
  return 0;
}
int dulo_ForceDevice_Remote::startEffect() {
  // The running flag is stored, so a later encode of effect_ carries it.
  effect_.running = 1;
  char buf[dulo_FORCE_MAX_PAYLOAD];
  return send(custom_effect_message_type, buf, dulo_encode_force_effect(buf, effect_));
}
int dulo_ForceDevice_Remote::stopEffect() {
  effect_.running = 0;
  char buf[dulo_FORCE_MAX_PAYLOAD];
  return send(custom_effect_message_type, buf, dulo_encode_force_effect(buf, effect_));
}

int dulo_ForceDevice_Remote::useGhost() {
  char buf[4];
  // Mode 1 selects the ghost.
  return send(collision_mode_message_type, buf, dulo_encode_force_collision_mode(buf, 1));
}
int dulo_ForceDevice_Remote::useContactSurfaces() {
  char buf[4];
  // Mode 0 selects contact surfaces.
  return send(collision_mode_message_type, buf, dulo_encode_force_collision_mode(buf, 0));
}

int dulo_ForceDevice_Remote::addObject(dulo_int32 obj, dulo_int32 parent) {
  char buf[8];
  return send(addObject_message_type, buf, encode_addObject(buf, obj, parent));
}
int dulo_ForceDevice_Remote::addObjectExScene(dulo_int32 obj) {
  char buf[4];
  return send(addObjectExScene_message_type, buf, encode_addObjectExScene(buf, obj));
}
int dulo_ForceDevice_Remote::setObjectVertex(dulo_int32 obj, dulo_int32 vertex, dulo_float32 x,
                                             dulo_float32 y, dulo_float32 z) {
  char buf[20];
  return send(setVertex_message_type, buf, encode_vertex(buf, obj, vertex, x, y, z));
}
int dulo_ForceDevice_Remote::setObjectNormal(dulo_int32 obj, dulo_int32 normal, dulo_float32 x,
                                             dulo_float32 y, dulo_float32 z) {
  char buf[20];
  return send(setNormal_message_type, buf, encode_normal(buf, obj, normal, x, y, z));
}
int dulo_ForceDevice_Remote::setObjectTriangle(dulo_int32 obj, dulo_int32 triangle, dulo_int32 v0,
                                               dulo_int32 v1, dulo_int32 v2, dulo_int32 n0,
                                               dulo_int32 n1, dulo_int32 n2) {
  // 32 bytes, matching the eight int32s written by encode_triangle.
  char buf[32];
  return send(setTriangle_message_type, buf,
              encode_triangle(buf, obj, triangle, v0, v1, v2, n0, n1, n2));
}
int dulo_ForceDevice_Remote::removeObjectTriangle(dulo_int32 obj, dulo_int32 triangle) {
  char buf[8];
  return send(removeTriangle_message_type, buf, encode_removeTriangle(buf, obj, triangle));
}
int dulo_ForceDevice_Remote::updateObjectTrimeshChanges(dulo_int32 obj) {
  char buf[20];
  // Takes the coefficients from the stored surface, so changes made to surface before this call
  // are what get sent.
  return send(updateTrimeshChanges_message_type, buf,
              encode_updateTrimeshChanges(buf, obj, surface.spring, surface.static_friction,
                                          surface.dynamic_friction, surface.damping));
}
int dulo_ForceDevice_Remote::setObjectTrimeshTransform(dulo_int32 obj,
                                                       const dulo_float32 matrix[16]) {
  // 68 bytes: the id followed by 16 float32 matrix entries.
  char buf[68];
  return send(transformTrimesh_message_type, buf, encode_trimeshTransform(buf, obj, matrix));
}
int dulo_ForceDevice_Remote::setObjectTrimeshType(dulo_int32 obj, dulo_int32 type) {
  char buf[8];
  return send(setTrimeshType_message_type, buf, encode_setTrimeshType(buf, obj, type));
}
int dulo_ForceDevice_Remote::setObjectPosition(dulo_int32 obj, const dulo_float32 pos[3]) {
  char buf[16];
  return send(setObjectPosition_message_type, buf, encode_objectPosition(buf, obj, pos));
}
int dulo_ForceDevice_Remote::setObjectOrientation(dulo_int32 obj, const dulo_float32 axis[3],
                                                  dulo_float32 angle) {
  char buf[20];
  return send(setObjectOrientation_message_type, buf,
              encode_objectOrientation(buf, obj, axis, angle));
}
int dulo_ForceDevice_Remote::setObjectScale(dulo_int32 obj, const dulo_float32 scale[3]) {
  char buf[16];
  return send(setObjectScale_message_type, buf, encode_objectScale(buf, obj, scale));
}
int dulo_ForceDevice_Remote::removeObject(dulo_int32 obj) {
  char buf[4];
  // 4 bytes: the object id alone.
  return send(removeObject_message_type, buf, encode_removeObject(buf, obj));
}
int dulo_ForceDevice_Remote::clearObjectTrimesh(dulo_int32 obj) {
  char buf[4];
  // Uses the same one-int32 layout as removeObject; only the message type differs.
  return send(clearTrimesh_message_type, buf, encode_clearTrimesh(buf, obj));
}
int dulo_ForceDevice_Remote::moveToParent(dulo_int32 obj, dulo_int32 parent) {
  char buf[8];
  return send(moveToParent_message_type, buf, encode_moveToParent(buf, obj, parent));
}
int dulo_ForceDevice_Remote::setHapticOrigin(const dulo_float32 pos[3], const dulo_float32 axis[3],
                                             dulo_float32 angle) {
  char buf[28];
  // Uses the 28-byte origin layout that setSceneOrigin also uses.
  return send(setHapticOrigin_message_type, buf, encode_setHapticOrigin(buf, pos, axis, angle));
}
int dulo_ForceDevice_Remote::setHapticScale(dulo_float32 scale) {
  char buf[4];
  return send(setHapticScale_message_type, buf, encode_setHapticScale(buf, scale));
}
int dulo_ForceDevice_Remote::setSceneOrigin(const dulo_float32 pos[3], const dulo_float32 axis[3],
                                            dulo_float32 angle) {
  char buf[28];
  return send(setSceneOrigin_message_type, buf, encode_setSceneOrigin(buf, pos, axis, angle));
}
int dulo_ForceDevice_Remote::setObjectIsTouchable(dulo_int32 obj, bool touchable) {
  char buf[6];
  // The bool is sent as an int16 1 or 0 after the object id, 6 bytes in all.
  return send(setObjectIsTouchable_message_type, buf,
              encode_setObjectIsTouchable(buf, obj, touchable ? 1 : 0));
}
