// Force devices: haptic arms whose clients describe a scene to be felt and
// effects to be applied, with the device base, the scene table and the
// client. The server side of the scene is drivers/instruments/force_example/force_device_server.h.
//
// Report (device -> clients):
//   "dulo_ForceDevice Force"    float64 force x, y, z                       24 bytes
// Effect requests (client -> device), float32 unless said:
//   "dulo_ForceDevice Plane"           the plane a, b, c, d (a·x + b·y + c·z + d = 0,
//                                      the side the normal points to is outside),
//                                      spring, damping, static friction, dynamic
//                                      friction, int32 recovery cycles, adhesion
//                                      normal, adhesion lateral, buzz frequency,
//                                      buzz amplitude, texture wavelength, texture
//                                      amplitude                              60 bytes
//   "dulo_ForceDevice Surface Off"     nothing: the surface is switched off     0 bytes
//   "dulo_ForceDevice Constraint"      int32 enable (0/1), int32 geometry, spring,
//                                      point[3], line point[3], line direction[3],
//                                      plane point[3], plane normal[3]          72 bytes
//   "dulo_ForceDevice Force Field"     origin[3], force[3], Jacobian[3][3] by rows,
//                                      radius (0: the field is off)             64 bytes
//   "dulo_ForceDevice Custom Effect"   int32 effect, int32 running (0/1), uint32 count
//                                      (0 .. 64), count parameters         12 + 4·count
//   "dulo_ForceDevice Collision Mode"  int32 0 contact surfaces, 1 ghost         4 bytes
// Scene requests (client -> device); object, vertex, normal, triangle and
// parent numbers are int32:
//   addObject           object, parent                                      8
//   addObjectExScene    object                                              4
//   setVertex           object, vertex, x, y, z                            20
//   setNormal           object, normal, x, y, z                            20
//   setTriangle         object, triangle, vertex ×3, normal ×3             32
//   removeTriangle      object, triangle                                    8
//   updateTrimeshChanges object, spring, static friction, dynamic friction,
//                       damping                                            20
//   transformTrimesh    object, 16 float32 (a 4×4 matrix by rows)          68
//   setTrimeshType      object, int32 type                                  8
//   setObjectPosition   object, position[3]                                16
//   setObjectOrientation object, axis[3], angle                            20
//   setObjectScale      object, scale[3]                                   16
//   removeObject        object                                              4
//   moveToParent        object, parent                                      8
//   setHapticOrigin     position[3], axis[3], angle                        28
//   setHapticScale      scale                                               4
//   setSceneOrigin      position[3], axis[3], angle                        28
//   setObjectIsTouchable object, int16 touchable                            6
//   clearTrimesh        object                                              4
// each named "dulo_ForceDevice " and the request ("dulo_ForceDevice addObject").
// Every decoder fails (-1) unless the payload has exactly its form's length.
#ifndef DULO_CORE_FORCE_DEVICE_H
#define DULO_CORE_FORCE_DEVICE_H

#include <sys/time.h>

#include <array>
#include <vector>

#include "core/base.h"
#include "core/callback_list.h"

const int dulo_FORCE_MAX_EFFECT_PARAMS = 64;
const dulo_int32 dulo_FORCE_MAX_PAYLOAD = 12 + 4 * dulo_FORCE_MAX_EFFECT_PARAMS;

// ---- the scene table

// Object ids to objects: an identity hash into a fixed number of buckets.
typedef unsigned int (*dulo_HashFunction)(dulo_uint32 key);
inline unsigned int dulo_LinearHashFunction(dulo_uint32 key) { return key; }

// A table from uint32 ids to pointers. It never owns what the pointers point
// to: its destructor frees its own nodes and bucket array only.
template <typename V>
class dulo_Hash {
 public:
  explicit dulo_Hash(unsigned int buckets = 16, dulo_HashFunction hash = dulo_LinearHashFunction)
      : count_(buckets == 0 ? 1 : buckets), hash_(hash), buckets_(new Node *[count_]()) {}
  ~dulo_Hash() {
    clear();
    delete[] buckets_;
  }
  dulo_Hash(const dulo_Hash &) = delete;
  dulo_Hash &operator=(const dulo_Hash &) = delete;

  // False (and nothing changed) when the id is taken.
  bool add(dulo_uint32 key, V *value) {
    if (get(key) != nullptr) return false;
    Node *&head = buckets_[hash_(key) % count_];
    head = new Node{key, value, head};
    ++size_;
    return true;
  }
  V *get(dulo_uint32 key) const {
    for (Node *n = buckets_[hash_(key) % count_]; n != nullptr; n = n->next) {
      if (n->key == key) return n->value;
    }
    return nullptr;
  }
  // Takes the id out; returns its pointer (null when absent).
  V *remove(dulo_uint32 key) {
    for (Node **link = &buckets_[hash_(key) % count_]; *link != nullptr; link = &(*link)->next) {
      if ((*link)->key == key) {
        Node *n = *link;
        V *value = n->value;
        *link = n->next;
        delete n;
        --size_;
        return value;
      }
    }
    return nullptr;
  }
  // Calls f(key, value) for every entry; f must not change the table.
  template <typename F>
  void for_each(F f) const {
    for (unsigned int b = 0; b < count_; ++b) {
      for (Node *n = buckets_[b]; n != nullptr; n = n->next) f(n->key, n->value);
    }
  }
  void clear() {
    for (unsigned int b = 0; b < count_; ++b) {
      while (buckets_[b] != nullptr) {
        Node *n = buckets_[b];
        buckets_[b] = n->next;
        delete n;
      }
    }
    size_ = 0;
  }
  size_t size() const { return size_; }
  unsigned int bucket_count() const { return count_; }

 private:
  struct Node {
    dulo_uint32 key;
    V *value;
    Node *next;
  };
  unsigned int count_;
  dulo_HashFunction hash_;
  Node **buckets_;
  size_t size_ = 0;
};

// One object of a scene: a triangle mesh placed under a parent.
struct _dulo_DisplayableObject {
  dulo_int32 id = 0;
  dulo_int32 parent = -1;  // -1: the scene itself
  dulo_float32 position[3] = {0, 0, 0};
  dulo_float32 axis[3] = {0, 0, 1};
  dulo_float32 angle = 0;
  dulo_float32 scale[3] = {1, 1, 1};
  bool touchable = true;
  dulo_int32 trimesh_type = 0;
  dulo_float32 transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Surface of the mesh as last updated.
  dulo_float32 spring = 0, damping = 0, dynamic_friction = 0, static_friction = 0;
  std::vector<std::array<dulo_float32, 3>> vertices;
  std::vector<std::array<dulo_float32, 3>> normals;
  // Vertex and normal numbers; a triangle with vertex -1 is empty.
  std::vector<std::array<dulo_int32, 6>> triangles;
};

// ---- records and the surface

struct _dulo_FORCECB {
  timeval report_time;
  dulo_float64 force[3];
};
typedef void (*dulo_FORCECHANGEHANDLER)(void *userdata, const _dulo_FORCECB info);

// A contact surface: a plane and how it feels.
struct dulo_ForceSurface {
  dulo_float32 plane[4] = {0, 1, 0, 0};
  dulo_float32 spring = 0.29f;
  dulo_float32 damping = 0;
  dulo_float32 static_friction = 0;
  dulo_float32 dynamic_friction = 0;
  dulo_int32 recovery_cycles = 10;  // passes over which a moved plane is eased in
  dulo_float32 adhesion_normal = 0;
  dulo_float32 adhesion_lateral = 0;
  dulo_float32 buzz_frequency = 60;  // Hz
  dulo_float32 buzz_amplitude = 0;
  dulo_float32 texture_wavelength = 0.01f;  // metres
  dulo_float32 texture_amplitude = 0;
};

struct dulo_ForceConstraint {
  dulo_int32 enable = 0;
  dulo_int32 geometry = 0;  // dulo_ForceDevice::ConstraintGeometry
  dulo_float32 spring = 0;
  dulo_float32 point[3] = {0, 0, 0};
  dulo_float32 line_point[3] = {0, 0, 0};
  dulo_float32 line_direction[3] = {0, 0, 1};
  dulo_float32 plane_point[3] = {0, 0, 0};
  dulo_float32 plane_normal[3] = {0, 0, 1};
};

struct dulo_ForceField {
  dulo_float32 origin[3] = {0, 0, 0};
  dulo_float32 force[3] = {0, 0, 0};
  dulo_float32 jacobian[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  dulo_float32 radius = 0;
};

struct dulo_ForceEffect {
  dulo_int32 effect = 0;
  dulo_int32 running = 0;
  dulo_uint32 count = 0;
  dulo_float32 params[dulo_FORCE_MAX_EFFECT_PARAMS] = {};
};

// Pure coders of the report and the effect requests. Encoders write into
// `buf` (dulo_FORCE_MAX_PAYLOAD bytes) and return the length (-1 for an
// effect with more than 64 parameters).
dulo_int32 dulo_encode_force(char *buf, const dulo_float64 force[3]);
int dulo_decode_force(const char *buf, dulo_int32 len, dulo_float64 force[3]);
dulo_int32 dulo_encode_force_surface(char *buf, const dulo_ForceSurface &s);
int dulo_decode_force_surface(const char *buf, dulo_int32 len, dulo_ForceSurface *s);
dulo_int32 dulo_encode_force_constraint(char *buf, const dulo_ForceConstraint &c);
int dulo_decode_force_constraint(const char *buf, dulo_int32 len, dulo_ForceConstraint *c);
dulo_int32 dulo_encode_force_field(char *buf, const dulo_ForceField &f);
int dulo_decode_force_field(const char *buf, dulo_int32 len, dulo_ForceField *f);
dulo_int32 dulo_encode_force_effect(char *buf, const dulo_ForceEffect &e);
int dulo_decode_force_effect(const char *buf, dulo_int32 len, dulo_ForceEffect *e);
// Collision mode: 0 contact surfaces, 1 ghost; the decoder refuses others.
dulo_int32 dulo_encode_force_collision_mode(char *buf, dulo_int32 mode);
int dulo_decode_force_collision_mode(const char *buf, dulo_int32 len, dulo_int32 *mode);

// The device base: the message types, the force report and the scene
// request coders (encoders return the length written into `buf`,
// dulo_FORCE_MAX_PAYLOAD bytes; decoders 0 or -1).
class dulo_ForceDevice : public dulo_BaseClass {
 public:
  enum ConstraintGeometry {
    NO_CONSTRAINT = 0,
    POINT_CONSTRAINT = 1,
    LINE_CONSTRAINT = 2,
    PLANE_CONSTRAINT = 3,
  };

  dulo_ForceDevice(const char *name, dulo_Connection *c = nullptr);
  ~dulo_ForceDevice() override;

  int register_types() override;

  // Sends `force`, stamped with report_time (the current time while the
  // owner never sets it). 0, or -1 without a connection.
  int send_force_report(dulo_uint32 class_of_service = dulo_CONNECTION_RELIABLE);

  dulo_float64 force[3] = {0, 0, 0};
  timeval report_time = {0, 0};

  dulo_int32 force_message_type = -1;
  dulo_int32 plane_message_type = -1;
  dulo_int32 surface_off_message_type = -1;
  dulo_int32 constraint_message_type = -1;
  dulo_int32 force_field_message_type = -1;
  dulo_int32 custom_effect_message_type = -1;
  dulo_int32 collision_mode_message_type = -1;
  dulo_int32 addObject_message_type = -1;
  dulo_int32 addObjectExScene_message_type = -1;
  dulo_int32 setVertex_message_type = -1;
  dulo_int32 setNormal_message_type = -1;
  dulo_int32 setTriangle_message_type = -1;
  dulo_int32 removeTriangle_message_type = -1;
  dulo_int32 updateTrimeshChanges_message_type = -1;
  dulo_int32 transformTrimesh_message_type = -1;
  dulo_int32 setTrimeshType_message_type = -1;
  dulo_int32 setObjectPosition_message_type = -1;
  dulo_int32 setObjectOrientation_message_type = -1;
  dulo_int32 setObjectScale_message_type = -1;
  dulo_int32 removeObject_message_type = -1;
  dulo_int32 moveToParent_message_type = -1;
  dulo_int32 setHapticOrigin_message_type = -1;
  dulo_int32 setHapticScale_message_type = -1;
  dulo_int32 setSceneOrigin_message_type = -1;
  dulo_int32 setObjectIsTouchable_message_type = -1;
  dulo_int32 clearTrimesh_message_type = -1;

  static dulo_int32 encode_addObject(char *buf, dulo_int32 obj, dulo_int32 parent);
  static int decode_addObject(const char *buf, dulo_int32 len, dulo_int32 *obj,
                              dulo_int32 *parent);
  static dulo_int32 encode_addObjectExScene(char *buf, dulo_int32 obj);
  static int decode_addObjectExScene(const char *buf, dulo_int32 len, dulo_int32 *obj);
  static dulo_int32 encode_vertex(char *buf, dulo_int32 obj, dulo_int32 vertex, dulo_float32 x,
                                  dulo_float32 y, dulo_float32 z);
  static int decode_vertex(const char *buf, dulo_int32 len, dulo_int32 *obj, dulo_int32 *vertex,
                           dulo_float32 *x, dulo_float32 *y, dulo_float32 *z);
  static dulo_int32 encode_normal(char *buf, dulo_int32 obj, dulo_int32 normal, dulo_float32 x,
                                  dulo_float32 y, dulo_float32 z);
  static int decode_normal(const char *buf, dulo_int32 len, dulo_int32 *obj, dulo_int32 *normal,
                           dulo_float32 *x, dulo_float32 *y, dulo_float32 *z);
  static dulo_int32 encode_triangle(char *buf, dulo_int32 obj, dulo_int32 triangle, dulo_int32 v0,
                                    dulo_int32 v1, dulo_int32 v2, dulo_int32 n0, dulo_int32 n1,
                                    dulo_int32 n2);
  static int decode_triangle(const char *buf, dulo_int32 len, dulo_int32 *obj,
                             dulo_int32 *triangle, dulo_int32 *v0, dulo_int32 *v1, dulo_int32 *v2,
                             dulo_int32 *n0, dulo_int32 *n1, dulo_int32 *n2);
  static dulo_int32 encode_removeTriangle(char *buf, dulo_int32 obj, dulo_int32 triangle);
  static int decode_removeTriangle(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                   dulo_int32 *triangle);
  // The four values travel as spring, static friction, dynamic friction,
  // damping and are decoded in that order.
  static dulo_int32 encode_updateTrimeshChanges(char *buf, dulo_int32 obj, dulo_float32 spring,
                                                dulo_float32 static_friction,
                                                dulo_float32 dynamic_friction,
                                                dulo_float32 damping);
  static int decode_updateTrimeshChanges(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                         dulo_float32 *c1, dulo_float32 *c2, dulo_float32 *c3,
                                         dulo_float32 *c4);
  static dulo_int32 encode_trimeshTransform(char *buf, dulo_int32 obj,
                                            const dulo_float32 matrix[16]);
  static int decode_trimeshTransform(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                     dulo_float32 matrix[16]);
  static dulo_int32 encode_setTrimeshType(char *buf, dulo_int32 obj, dulo_int32 type);
  static int decode_setTrimeshType(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                   dulo_int32 *type);
  static dulo_int32 encode_objectPosition(char *buf, dulo_int32 obj, const dulo_float32 pos[3]);
  static int decode_objectPosition(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                   dulo_float32 pos[3]);
  static dulo_int32 encode_objectOrientation(char *buf, dulo_int32 obj, const dulo_float32 axis[3],
                                             dulo_float32 angle);
  static int decode_objectOrientation(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                      dulo_float32 axis[3], dulo_float32 *angle);
  static dulo_int32 encode_objectScale(char *buf, dulo_int32 obj, const dulo_float32 scale[3]);
  static int decode_objectScale(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                dulo_float32 scale[3]);
  static dulo_int32 encode_removeObject(char *buf, dulo_int32 obj);
  static int decode_removeObject(const char *buf, dulo_int32 len, dulo_int32 *obj);
  static dulo_int32 encode_moveToParent(char *buf, dulo_int32 obj, dulo_int32 parent);
  static int decode_moveToParent(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                 dulo_int32 *parent);
  static dulo_int32 encode_setHapticOrigin(char *buf, const dulo_float32 pos[3],
                                           const dulo_float32 axis[3], dulo_float32 angle);
  static int decode_setHapticOrigin(const char *buf, dulo_int32 len, dulo_float32 pos[3],
                                    dulo_float32 axis[3], dulo_float32 *angle);
  static dulo_int32 encode_setHapticScale(char *buf, dulo_float32 scale);
  static int decode_setHapticScale(const char *buf, dulo_int32 len, dulo_float32 *scale);
  static dulo_int32 encode_setSceneOrigin(char *buf, const dulo_float32 pos[3],
                                          const dulo_float32 axis[3], dulo_float32 angle);
  static int decode_setSceneOrigin(const char *buf, dulo_int32 len, dulo_float32 pos[3],
                                   dulo_float32 axis[3], dulo_float32 *angle);
  static dulo_int32 encode_setObjectIsTouchable(char *buf, dulo_int32 obj, dulo_int16 touchable);
  static int decode_setObjectIsTouchable(const char *buf, dulo_int32 len, dulo_int32 *obj,
                                         dulo_int16 *touchable);
  static dulo_int32 encode_clearTrimesh(char *buf, dulo_int32 obj);
  static int decode_clearTrimesh(const char *buf, dulo_int32 len, dulo_int32 *obj);

 protected:
  // Device side: answer a client's ping with the current force.
  void answer_pings();

 private:
  static void ping_report(void *userdata);
  timeval auto_stamp_ = {0, 0};
  bool answering_ = false;
};

// The client of a force device: force reports in, effect and scene
// requests out. Each request returns 0 once queued, -1 otherwise (no
// connection, a bad argument, packing failed).
class dulo_ForceDevice_Remote : public dulo_ForceDevice {
 public:
  // A null connection opens one from the name ("Phantom0@host").
  dulo_ForceDevice_Remote(const char *name, dulo_Connection *c = nullptr);

  int register_force_change_handler(void *userdata, dulo_FORCECHANGEHANDLER handler);
  int unregister_force_change_handler(void *userdata, dulo_FORCECHANGEHANDLER handler);
  int register_change_handler(void *userdata, dulo_FORCECHANGEHANDLER handler) {
    return register_force_change_handler(userdata, handler);
  }
  int unregister_change_handler(void *userdata, dulo_FORCECHANGEHANDLER handler) {
    return unregister_force_change_handler(userdata, handler);
  }

  // The surface: set the plane and the surface_* fields, then start (or,
  // while on, send) it.
  void set_plane(dulo_float32 a, dulo_float32 b, dulo_float32 c, dulo_float32 d);
  int startSurface() { return sendSurface(); }
  int sendSurface();
  int stopSurface();
  dulo_ForceSurface surface;
  // The surface fields under the names clients use; they are `surface`.
  dulo_float32 &surface_spring = surface.spring;
  dulo_float32 &surface_damping = surface.damping;
  dulo_float32 &surface_static_friction = surface.static_friction;
  dulo_float32 &surface_dynamic_friction = surface.dynamic_friction;
  dulo_int32 &surface_recovery_cycles = surface.recovery_cycles;
  dulo_float32 &surface_buzz_frequency = surface.buzz_frequency;
  dulo_float32 &surface_buzz_amplitude = surface.buzz_amplitude;
  dulo_float32 &surface_texture_wavelength = surface.texture_wavelength;
  dulo_float32 &surface_texture_amplitude = surface.texture_amplitude;

  // Constraints: the setters change the constraint, which is sent at once
  // while enabled and by every enableConstraint().
  int setConstraintMode(int geometry);
  int setConstraintKSpring(dulo_float32 k);
  int setConstraintPoint(const dulo_float32 point[3]);
  int setConstraintLinePoint(const dulo_float32 point[3]);
  int setConstraintLineDirection(const dulo_float32 direction[3]);
  int setConstraintPlanePoint(const dulo_float32 point[3]);
  int setConstraintPlaneNormal(const dulo_float32 normal[3]);
  int enableConstraint(int enable);
  dulo_ForceConstraint constraint;

  // Force fields: with arguments, or from the `field` members.
  int sendForceField(const dulo_float32 origin[3], const dulo_float32 force[3],
                     const dulo_float32 jacobian[3][3], dulo_float32 radius);
  int sendForceField();
  int stopForceField();
  dulo_ForceField field;

  // Custom effects: at most 64 parameters (more: -1, nothing changed).
  int setCustomEffect(dulo_int32 effect, const dulo_float32 *params, dulo_uint32 count);
  int startEffect();
  int stopEffect();

  int useGhost();
  int useContactSurfaces();

  // The scene.
  int addObject(dulo_int32 obj, dulo_int32 parent = -1);
  int addObjectExScene(dulo_int32 obj);
  int setObjectVertex(dulo_int32 obj, dulo_int32 vertex, dulo_float32 x, dulo_float32 y,
                      dulo_float32 z);
  int setObjectNormal(dulo_int32 obj, dulo_int32 normal, dulo_float32 x, dulo_float32 y,
                      dulo_float32 z);
  int setObjectTriangle(dulo_int32 obj, dulo_int32 triangle, dulo_int32 v0, dulo_int32 v1,
                        dulo_int32 v2, dulo_int32 n0 = -1, dulo_int32 n1 = -1,
                        dulo_int32 n2 = -1);
  int removeObjectTriangle(dulo_int32 obj, dulo_int32 triangle);
  // Sends the surface's spring, frictions and damping for the mesh.
  int updateObjectTrimeshChanges(dulo_int32 obj);
  int setObjectTrimeshTransform(dulo_int32 obj, const dulo_float32 matrix[16]);
  int setObjectTrimeshType(dulo_int32 obj, dulo_int32 type);
  int setObjectPosition(dulo_int32 obj, const dulo_float32 pos[3]);
  int setObjectOrientation(dulo_int32 obj, const dulo_float32 axis[3], dulo_float32 angle);
  int setObjectScale(dulo_int32 obj, const dulo_float32 scale[3]);
  int removeObject(dulo_int32 obj);
  int clearObjectTrimesh(dulo_int32 obj);
  int moveToParent(dulo_int32 obj, dulo_int32 parent);
  int setHapticOrigin(const dulo_float32 pos[3], const dulo_float32 axis[3], dulo_float32 angle);
  int setHapticScale(dulo_float32 scale);
  int setSceneOrigin(const dulo_float32 pos[3], const dulo_float32 axis[3], dulo_float32 angle);
  int setObjectIsTouchable(dulo_int32 obj, bool touchable);

  void mainloop() override { client_mainloop(); }

 private:
  static int handle_force(void *userdata, dulo_HANDLERPARAM p);
  int send(dulo_int32 type, const char *buf, dulo_int32 len);
  int send_constraint();
  dulo_Callback_List<_dulo_FORCECB> force_handlers_;
  dulo_ForceEffect effect_;
  bool warned_malformed_ = false;
};

#endif
