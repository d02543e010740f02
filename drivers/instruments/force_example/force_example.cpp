/*
 * A software force device that also acts as a tracker. Each mainloop pass serves the force
 * connection and then, at most `rate` times a second, moves the tip along a fixed path, sends the
 * tip as a tracker report and sends the force on it. The effect handlers registered here decode
 * client requests into the surface, constraint, field, effect and collision-mode fields that
 * force_at reads. The scene operations keep a bounded object table whose objects this class
 * creates and deletes; a false result tells the base handler that the request was refused.
 */
#include "drivers/instruments/force_example/force_example.h"

#include <cmath>
#include <vector>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "server/device_registry.h"

namespace {

const double kPi = 3.14159265358979323846;

// The factory reads the "rate" argument as a real and hands back the device through its
// dulo_ForceDevice base.
dulo_DeviceRegistration force_example_server(
    "dulo_ForceDevice_Example_Server", {dulo_arg_double("rate")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // The server owns the device through one of its two device bases.
      return static_cast<dulo_ForceDevice *>(
          new dulo_ForceDevice_Example_Server(a.name(), c, a.real("rate")));
    });

// Plain three-component dot product in double precision.
double dot(const dulo_float64 a[3], const dulo_float64 b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The unit vector of v, or false for a zero (or not finite) one.
bool unit(const dulo_float32 v[3], dulo_float64 out[3]) {
  // The floats are widened before squaring, so large components do not overflow float.
  const double n = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  // `!(n > 0)` is also true for a NaN length, so NaN input is rejected here as well as zero.
  if (!(n > 0) || !std::isfinite(n)) return false;
  for (int i = 0; i < 3; ++i) out[i] = v[i] / n;
  return true;
}

// The bound is exclusive, so with a bound of 1024 the valid indices are 0..1023.
bool in_range(dulo_int32 i, int bound) { return i >= 0 && i < bound; }

}  // namespace

dulo_ForceDevice_Example_Server::dulo_ForceDevice_Example_Server(const char *name,
                                                                 dulo_Connection *c, double rate)
    : dulo_ForceDeviceServer(name, c), dulo_Tracker(name, c), rate_(rate) {
  start_ = dulo_deadline_now();
  // Calling through the dulo_ForceDevice base puts these handlers on the force device's sender,
  // not the tracker's.
  dulo_ForceDevice *f = this;
  f->register_autodeleted_handler(plane_message_type, handle_plane, this, f->sender_id);
  f->register_autodeleted_handler(surface_off_message_type, handle_surface_off, this, f->sender_id);
  f->register_autodeleted_handler(constraint_message_type, handle_constraint, this, f->sender_id);
  f->register_autodeleted_handler(force_field_message_type, handle_field, this, f->sender_id);
  f->register_autodeleted_handler(custom_effect_message_type, handle_effect, this, f->sender_id);
  f->register_autodeleted_handler(collision_mode_message_type, handle_collision_mode, this,
                                  f->sender_id);
}

// Pointers are collected and the table is cleared before any delete, so for_each never walks a
// table whose objects are being freed.
dulo_ForceDevice_Example_Server::~dulo_ForceDevice_Example_Server() {
  std::vector<_dulo_DisplayableObject *> all;
  objects.for_each([&](dulo_uint32, _dulo_DisplayableObject *o) { all.push_back(o); });
  objects.clear();
  for (_dulo_DisplayableObject *o : all) delete o;
}

// Periods of 10 s, 5 s and 10 s: at t = 0 the tip is at (0.1, 0, 0), and at t = 2.5 it is at (0,
// 0, 0.05).
void dulo_ForceDevice_Example_Server::path_at(double t, dulo_float64 out[3]) {
  out[0] = 0.1 * std::cos(2 * kPi * t / 10);
  out[1] = 0.05 * std::sin(2 * kPi * t / 5);
  out[2] = 0.05 * std::sin(2 * kPi * t / 10);
}

void dulo_ForceDevice_Example_Server::force_at(const dulo_float64 tip[3],
                                               dulo_float64 out[3]) const {
  // The three effects add into `out`; any effect that is off or degenerate contributes zero.
  out[0] = out[1] = out[2] = 0;
  dulo_float64 n[3];
  // A plane whose (a, b, c) is zero or not finite gives no surface force.
  if (surface_on && unit(surface.plane, n)) {
    const double len = std::sqrt(double(surface.plane[0]) * surface.plane[0] +
                                 double(surface.plane[1]) * surface.plane[1] +
                                 double(surface.plane[2]) * surface.plane[2]);
    // Dividing d by |(a, b, c)| makes s the true signed distance. For the plane (0, 0, 2, -0.2), n
    // = (0, 0, 1) and s = z - 0.1, so a tip at z = 0.05 has s = -0.05 and is pushed up with spring
    // * 0.05.
    const double s = dot(n, tip) + surface.plane[3] / len;
    if (s < 0) {
      for (int i = 0; i < 3; ++i) out[i] += surface.spring * -s * n[i];
    }
  }
  // A radius of zero or less switches the field off.
  if (field.radius > 0) {
    dulo_float64 d[3];
    for (int i = 0; i < 3; ++i) d[i] = tip[i] - field.origin[i];
    // Comparing squared lengths avoids a sqrt; the boundary counts as inside.
    if (dot(d, d) <= double(field.radius) * field.radius) {
      for (int i = 0; i < 3; ++i) {
        out[i] += field.force[i] + field.jacobian[i][0] * d[0] + field.jacobian[i][1] * d[1] +
                  field.jacobian[i][2] * d[2];
      }
    }
  }
  // Any constraint geometry left unit-less or unknown returns early, keeping the surface and field
  // forces already summed.
  if (constraint.enable != 0) {
    dulo_float64 d[3], dir[3];
    switch (constraint.geometry) {
      // For a point constraint, the pull is towards the point along the whole offset.
      case POINT_CONSTRAINT:
        for (int i = 0; i < 3; ++i) d[i] = tip[i] - constraint.point[i];
        break;
      case LINE_CONSTRAINT:
        if (!unit(constraint.line_direction, dir)) return;
        for (int i = 0; i < 3; ++i) d[i] = tip[i] - constraint.line_point[i];
        {
          const double along = dot(d, dir);
          // Only the perpendicular part of the offset is left, so the tip slides freely along the
          // line.
          for (int i = 0; i < 3; ++i) d[i] -= along * dir[i];
        }
        break;
      case PLANE_CONSTRAINT:
        if (!unit(constraint.plane_normal, dir)) return;
        for (int i = 0; i < 3; ++i) d[i] = tip[i] - constraint.plane_point[i];
        {
          const double off = dot(d, dir);
          // Only the component along the normal is kept, so the tip may move freely within the
          // plane.
          for (int i = 0; i < 3; ++i) d[i] = off * dir[i];
        }
        break;
      default:
        return;
    }
    // Hooke's law: the force is opposite to the remaining offset and scaled by the spring.
    for (int i = 0; i < 3; ++i) out[i] -= constraint.spring * d[i];
  }
}

void dulo_ForceDevice_Example_Server::mainloop() {
  // The connection is served on every pass, even when reports are switched off.
  dulo_ForceDevice::server_mainloop();
  // A rate of zero or less switches all reports off.
  if (rate_ <= 0) return;
  const timeval now = dulo_deadline_now();
  // A zero next_report_ means nothing has been sent yet, so the first pass always reports.
  if (!dulo_is_zero_time(next_report_) && dulo_TimevalGreater(next_report_, now)) return;
  // The next deadline is measured from now and not from the previous deadline, so a late pass
  // pushes later reports back instead of bursting to catch up.
  next_report_ = dulo_TimevalSum(now, dulo_MsecsTimeval(dulo_report_interval_msecs(rate_)));
  // The path uses time since construction on the deadline clock, while the report stamps below use
  // wall-clock time.
  path_at(dulo_TimevalDurationSeconds(now, start_), position);
  sensor_index = 0;
  timeval stamp;
  gettimeofday(&stamp, nullptr);
  // Both bases get the same stamp, so the tracker and force reports of one pass carry matching
  // times.
  dulo_Tracker::report_time = stamp;
  send_report(dulo_CONNECTION_LOW_LATENCY);
  // The force is computed after position is updated, so it describes the tip just reported.
  force_at(position, force);
  dulo_ForceDevice::report_time = stamp;
  send_force_report(dulo_CONNECTION_LOW_LATENCY);
}

// One flag covers every request kind, so only the first malformed effect request of any kind is
// ever printed.
void dulo_ForceDevice_Example_Server::malformed(const char *what, dulo_int32 len) {
  if (warned_malformed_) return;
  warned_malformed_ = true;
  dulo_diagnostic("dulo_ForceDevice_Example_Server: dropped a malformed %s request (%d bytes); "
                  "further ones are dropped silently\n",
                  what, len);
}

int dulo_ForceDevice_Example_Server::handle_plane(void *u, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_ForceDevice_Example_Server *>(u);
  dulo_ForceSurface s;
  // Decoding into a local first means a bad payload leaves the previous surface and its on/off
  // state untouched.
  if (dulo_decode_force_surface(p.buffer, p.payload_len, &s) != 0) {
    self->malformed("plane", p.payload_len);
    // Malformed effect requests still return 0, unlike the base scene handlers, which answer -1.
    return 0;
  }
  self->surface = s;
  // Any valid plane request switches the surface on; only a surface-off request switches it off
  // again.
  self->surface_on = true;
  return 0;
}

int dulo_ForceDevice_Example_Server::handle_surface_off(void *u, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_ForceDevice_Example_Server *>(u);
  // Surface off carries no payload, so any byte at all counts as malformed.
  if (p.payload_len != 0) {
    self->malformed("surface off", p.payload_len);
    return 0;
  }
  self->surface_on = false;
  return 0;
}

int dulo_ForceDevice_Example_Server::handle_constraint(void *u, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_ForceDevice_Example_Server *>(u);
  dulo_ForceConstraint c;
  if (dulo_decode_force_constraint(p.buffer, p.payload_len, &c) != 0) {
    self->malformed("constraint", p.payload_len);
    return 0;
  }
  self->constraint = c;
  return 0;
}

int dulo_ForceDevice_Example_Server::handle_field(void *u, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_ForceDevice_Example_Server *>(u);
  dulo_ForceField f;
  if (dulo_decode_force_field(p.buffer, p.payload_len, &f) != 0) {
    self->malformed("force field", p.payload_len);
    return 0;
  }
  self->field = f;
  return 0;
}

int dulo_ForceDevice_Example_Server::handle_effect(void *u, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_ForceDevice_Example_Server *>(u);
  dulo_ForceEffect e;
  if (dulo_decode_force_effect(p.buffer, p.payload_len, &e) != 0) {
    self->malformed("custom effect", p.payload_len);
    return 0;
  }
  self->effect = e;
  return 0;
}

int dulo_ForceDevice_Example_Server::handle_collision_mode(void *u, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_ForceDevice_Example_Server *>(u);
  dulo_int32 mode;
  if (dulo_decode_force_collision_mode(p.buffer, p.payload_len, &mode) != 0) {
    self->malformed("collision mode", p.payload_len);
    return 0;
  }
  self->collision_mode = mode;
  return 0;
}

// ---- the scene

_dulo_DisplayableObject *dulo_ForceDevice_Example_Server::find(dulo_int32 obj) const {
  // Ids are used as unsigned keys, so -1 maps to the largest key and never meets a real object
  // unless one was added under that id.
  return objects.get(static_cast<dulo_uint32>(obj));
}

bool dulo_ForceDevice_Example_Server::addObject(dulo_int32 obj, dulo_int32 parent) {
  // Three refusals: the id already exists, the parent is neither -1 (the scene root) nor a known
  // object, or the table already holds 64 objects.
  if (find(obj) != nullptr || (parent != -1 && find(parent) == nullptr) ||
      objects.size() >= static_cast<size_t>(dulo_FORCE_EXAMPLE_MAX_OBJECTS)) {
    return false;
  }
  auto *o = new _dulo_DisplayableObject;
  o->id = obj;
  o->parent = parent;
  objects.add(static_cast<dulo_uint32>(obj), o);
  return true;
}

bool dulo_ForceDevice_Example_Server::addObjectExScene(dulo_int32 obj) {
  return addObject(obj, -1);
}

bool dulo_ForceDevice_Example_Server::setVertex(dulo_int32 obj, dulo_int32 vertex, dulo_float32 x,
                                                dulo_float32 y, dulo_float32 z) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr || !in_range(vertex, dulo_FORCE_EXAMPLE_MAX_VERTICES)) return false;
  // Setting vertex 10 on an object with 3 vertices grows the list to 11; vertices 3..9 keep
  // default values until they are set.
  if (o->vertices.size() <= static_cast<size_t>(vertex)) o->vertices.resize(vertex + 1);
  o->vertices[vertex] = {x, y, z};
  return true;
}

bool dulo_ForceDevice_Example_Server::setNormal(dulo_int32 obj, dulo_int32 normal, dulo_float32 x,
                                                dulo_float32 y, dulo_float32 z) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr || !in_range(normal, dulo_FORCE_EXAMPLE_MAX_VERTICES)) return false;
  if (o->normals.size() <= static_cast<size_t>(normal)) o->normals.resize(normal + 1);
  o->normals[normal] = {x, y, z};
  return true;
}

bool dulo_ForceDevice_Example_Server::setTriangle(dulo_int32 obj, dulo_int32 triangle,
                                                  dulo_int32 v0, dulo_int32 v1, dulo_int32 v2,
                                                  dulo_int32 n0, dulo_int32 n1, dulo_int32 n2) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr || !in_range(triangle, dulo_FORCE_EXAMPLE_MAX_TRIANGLES)) return false;
  // Vertex indices must be in range but need not have been set yet.
  for (dulo_int32 v : {v0, v1, v2}) {
    if (!in_range(v, dulo_FORCE_EXAMPLE_MAX_VERTICES)) return false;
  }
  for (dulo_int32 n : {n0, n1, n2}) {
    // A normal index of -1 means the corner has no normal.
    if (n != -1 && !in_range(n, dulo_FORCE_EXAMPLE_MAX_VERTICES)) return false;
  }
  if (o->triangles.size() <= static_cast<size_t>(triangle)) {
    // Gap triangles are filled with all -1, the same value removeTriangle writes, so a removed
    // triangle and a never-set one look alike.
    o->triangles.resize(triangle + 1, {-1, -1, -1, -1, -1, -1});
  }
  o->triangles[triangle] = {v0, v1, v2, n0, n1, n2};
  return true;
}

bool dulo_ForceDevice_Example_Server::removeTriangle(dulo_int32 obj, dulo_int32 triangle) {
  _dulo_DisplayableObject *o = find(obj);
  // Only existing slots can be removed; the list never shrinks, so later indices keep their
  // positions.
  if (o == nullptr || triangle < 0 || static_cast<size_t>(triangle) >= o->triangles.size()) {
    return false;
  }
  o->triangles[triangle] = {-1, -1, -1, -1, -1, -1};
  return true;
}

bool dulo_ForceDevice_Example_Server::updateTrimeshChanges(dulo_int32 obj, dulo_float32 spring,
                                                           dulo_float32 damping,
                                                           dulo_float32 dynamic_friction,
                                                           dulo_float32 static_friction) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr) return false;
  o->spring = spring;
  o->damping = damping;
  o->dynamic_friction = dynamic_friction;
  o->static_friction = static_friction;
  return true;
}

bool dulo_ForceDevice_Example_Server::setTrimeshType(dulo_int32 obj, dulo_int32 type) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr) return false;
  o->trimesh_type = type;
  return true;
}

bool dulo_ForceDevice_Example_Server::transformTrimesh(dulo_int32 obj, dulo_float32 matrix[16]) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr) return false;
  for (int i = 0; i < 16; ++i) o->transform[i] = matrix[i];
  return true;
}

bool dulo_ForceDevice_Example_Server::setObjectPosition(dulo_int32 obj, dulo_float32 pos[3]) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr) return false;
  for (int i = 0; i < 3; ++i) o->position[i] = pos[i];
  return true;
}

bool dulo_ForceDevice_Example_Server::setObjectOrientation(dulo_int32 obj, dulo_float32 axis[3],
                                                           dulo_float32 angle) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr) return false;
  for (int i = 0; i < 3; ++i) o->axis[i] = axis[i];
  o->angle = angle;
  return true;
}

bool dulo_ForceDevice_Example_Server::setObjectScale(dulo_int32 obj, dulo_float32 scale[3]) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr) return false;
  for (int i = 0; i < 3; ++i) o->scale[i] = scale[i];
  return true;
}

bool dulo_ForceDevice_Example_Server::removeObject(dulo_int32 obj) {
  // Taking the object out of the table first keeps it out of the child walk below.
  _dulo_DisplayableObject *o = objects.remove(static_cast<dulo_uint32>(obj));
  if (o == nullptr) return false;
  // Its children move up to the scene.
  objects.for_each([&](dulo_uint32, _dulo_DisplayableObject *child) {
    // Only direct children move up to the scene; grandchildren keep their own parent.
    if (child->parent == obj) child->parent = -1;
  });
  delete o;
  return true;
}

bool dulo_ForceDevice_Example_Server::clearTrimesh(dulo_int32 obj) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr) return false;
  o->vertices.clear();
  o->normals.clear();
  o->triangles.clear();
  return true;
}

bool dulo_ForceDevice_Example_Server::moveToParent(dulo_int32 obj, dulo_int32 parent) {
  _dulo_DisplayableObject *o = find(obj);
  // A parent of -1 moves the object to the scene root.
  if (o == nullptr || (parent != -1 && find(parent) == nullptr)) return false;
  // No object may become its own ancestor.
  for (dulo_int32 up = parent, steps = 0; up != -1 && steps <= dulo_FORCE_EXAMPLE_MAX_OBJECTS;
       ++steps) {
    // Walking up from the new parent: if A's parent is B, moveToParent(B, A) visits A and then B,
    // meets obj and refuses. Making an object its own parent is refused on the first step.
    if (up == obj) return false;
    const _dulo_DisplayableObject *a = find(up);
    // A missing ancestor ends the walk as if it had reached the scene root.
    up = a != nullptr ? a->parent : -1;
  }
  o->parent = parent;
  return true;
}

bool dulo_ForceDevice_Example_Server::setHapticOrigin(dulo_float32 *, dulo_float32 *,
                                                      dulo_float32) {
  // The haptic origin is accepted and discarded.
  return true;
}

bool dulo_ForceDevice_Example_Server::setHapticScale(dulo_float32 scale) {
  // The scale is stored but force_at does not use it.
  haptic_scale = scale;
  return true;
}

bool dulo_ForceDevice_Example_Server::setSceneOrigin(dulo_float32 *, dulo_float32 *,
                                                     dulo_float32) {
  // The scene origin is accepted and discarded.
  return true;
}

bool dulo_ForceDevice_Example_Server::setObjectIsTouchable(dulo_int32 obj, dulo_int32 touchable) {
  _dulo_DisplayableObject *o = find(obj);
  if (o == nullptr) return false;
  // Any nonzero value makes the object touchable.
  o->touchable = touchable != 0;
  return true;
}
