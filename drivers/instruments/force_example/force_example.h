// A software haptic device for trying force clients without an arm: a force
// device and a tracker under one name, whose tip moves by itself on a fixed
// path and which feels the effects clients ask for.
//
// Path: x = 0.1 cos(2πt/10), y = 0.05 sin(2πt/5), z = 0.05 sin(2πt/10)
// (metres, t in seconds of the deadline clock, so that tests may speed it
// up). `rate` times a second it reports the tip (tracker sensor 0) and the
// force on it, the sum of:
//   - the surface: with the plane a·x + b·y + c·z + d = 0 and the unit
//     normal n of (a, b, c), a tip at signed distance s < 0 (below the
//     plane) is pushed out with spring · (−s) · n; above it, nothing;
//   - a force field: force + Jacobian · (tip − origin) within the radius;
//   - a constraint: a spring towards the point, the line or the plane.
// Buzzing, textures, custom effects and the collision mode are taken and
// kept but not felt.
//
// The scene is kept in `objects`, bounded: at most 64 objects, 1024
// vertices and normals and 2048 triangles an object; a request beyond, or
// one naming an object that does not exist, gets the operation's false
// result.
#ifndef DULO_DRIVERS_INSTRUMENTS_FORCE_EXAMPLE_FORCE_EXAMPLE_H
#define DULO_DRIVERS_INSTRUMENTS_FORCE_EXAMPLE_FORCE_EXAMPLE_H

#include "core/tracker.h"
#include "drivers/instruments/force_example/force_device_server.h"

const int dulo_FORCE_EXAMPLE_MAX_OBJECTS = 64;
const int dulo_FORCE_EXAMPLE_MAX_VERTICES = 1024;
const int dulo_FORCE_EXAMPLE_MAX_TRIANGLES = 2048;

class dulo_ForceDevice_Example_Server : public dulo_ForceDeviceServer, public dulo_Tracker {
 public:
  dulo_ForceDevice_Example_Server(const char *name, dulo_Connection *c, double rate);
  ~dulo_ForceDevice_Example_Server() override;

  void mainloop() override;

  // The force on a tip at `tip` under the effects now active.
  void force_at(const dulo_float64 tip[3], dulo_float64 out[3]) const;
  // The tip's place at `seconds` on the path.
  static void path_at(double seconds, dulo_float64 out[3]);

  // What clients asked for (readable by tests).
  bool surface_on = false;
  dulo_ForceSurface surface;
  dulo_ForceConstraint constraint;
  dulo_ForceField field;
  dulo_ForceEffect effect;
  dulo_int32 collision_mode = 0;
  dulo_float32 haptic_scale = 1;

  bool addObject(dulo_int32 obj, dulo_int32 parent) override;
  bool addObjectExScene(dulo_int32 obj) override;
  bool setVertex(dulo_int32 obj, dulo_int32 vertex, dulo_float32 x, dulo_float32 y,
                 dulo_float32 z) override;
  bool setNormal(dulo_int32 obj, dulo_int32 normal, dulo_float32 x, dulo_float32 y,
                 dulo_float32 z) override;
  bool setTriangle(dulo_int32 obj, dulo_int32 triangle, dulo_int32 v0, dulo_int32 v1,
                   dulo_int32 v2, dulo_int32 n0, dulo_int32 n1, dulo_int32 n2) override;
  bool removeTriangle(dulo_int32 obj, dulo_int32 triangle) override;
  bool updateTrimeshChanges(dulo_int32 obj, dulo_float32 spring, dulo_float32 damping,
                            dulo_float32 dynamic_friction, dulo_float32 static_friction) override;
  bool setTrimeshType(dulo_int32 obj, dulo_int32 type) override;
  bool transformTrimesh(dulo_int32 obj, dulo_float32 matrix[16]) override;
  bool setObjectPosition(dulo_int32 obj, dulo_float32 pos[3]) override;
  bool setObjectOrientation(dulo_int32 obj, dulo_float32 axis[3], dulo_float32 angle) override;
  bool setObjectScale(dulo_int32 obj, dulo_float32 scale[3]) override;
  bool removeObject(dulo_int32 obj) override;
  bool clearTrimesh(dulo_int32 obj) override;
  bool moveToParent(dulo_int32 obj, dulo_int32 parent) override;
  bool setHapticOrigin(dulo_float32 pos[3], dulo_float32 axis[3], dulo_float32 angle) override;
  bool setHapticScale(dulo_float32 scale) override;
  bool setSceneOrigin(dulo_float32 pos[3], dulo_float32 axis[3], dulo_float32 angle) override;
  bool setObjectIsTouchable(dulo_int32 obj, dulo_int32 touchable) override;

 private:
  static int handle_plane(void *userdata, dulo_HANDLERPARAM p);
  static int handle_surface_off(void *userdata, dulo_HANDLERPARAM p);
  static int handle_constraint(void *userdata, dulo_HANDLERPARAM p);
  static int handle_field(void *userdata, dulo_HANDLERPARAM p);
  static int handle_effect(void *userdata, dulo_HANDLERPARAM p);
  static int handle_collision_mode(void *userdata, dulo_HANDLERPARAM p);
  void malformed(const char *what, dulo_int32 len);
  _dulo_DisplayableObject *find(dulo_int32 obj) const;

  double rate_;
  timeval start_;
  timeval next_report_ = {0, 0};
  bool warned_malformed_ = false;
};

#endif
