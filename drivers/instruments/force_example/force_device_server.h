// The server side of a force device: it takes the scene requests of clients
// (core/force_device.h gives their payloads), decodes each and hands the
// values to the concrete device's operation. A concrete haptic device
// implements mainloop() and the nineteen scene operations.
//
// The first six operations report success: a false result prints
// "dulo_Phantom: error in trimesh::<operation>" on stderr and the handler
// returns -1 (nothing is sent to the client); the others' results are
// ignored. A request whose payload does not decode (short, long or
// malformed) prints "dulo_Phantom: malformed <request> request (N bytes);
// ignored", calls nothing and returns -1.
#ifndef DULO_DRIVERS_INSTRUMENTS_FORCE_DEVICE_SERVER_H
#define DULO_DRIVERS_INSTRUMENTS_FORCE_DEVICE_SERVER_H

#include "core/force_device.h"

class dulo_ForceDeviceServer : public dulo_ForceDevice {
 public:
  // Registers the nineteen handlers on the device's own sender. A failed
  // registration prints "dulo_Phantom:can't register handler" and leaves the
  // device without a connection; the next registrations are still tried.
  dulo_ForceDeviceServer(const char *name, dulo_Connection *c);
  ~dulo_ForceDeviceServer() override;

  void mainloop() override = 0;

  // The scene's objects by id. The table never owns them: they belong to
  // the concrete device, which deletes them.
  dulo_Hash<_dulo_DisplayableObject> objects{16, dulo_LinearHashFunction};

  virtual bool addObject(dulo_int32 obj, dulo_int32 parent) = 0;
  virtual bool addObjectExScene(dulo_int32 obj) = 0;
  virtual bool setVertex(dulo_int32 obj, dulo_int32 vertex, dulo_float32 x, dulo_float32 y,
                         dulo_float32 z) = 0;
  virtual bool setNormal(dulo_int32 obj, dulo_int32 normal, dulo_float32 x, dulo_float32 y,
                         dulo_float32 z) = 0;
  virtual bool setTriangle(dulo_int32 obj, dulo_int32 triangle, dulo_int32 v0, dulo_int32 v1,
                           dulo_int32 v2, dulo_int32 n0, dulo_int32 n1, dulo_int32 n2) = 0;
  virtual bool removeTriangle(dulo_int32 obj, dulo_int32 triangle) = 0;
  virtual bool updateTrimeshChanges(dulo_int32 obj, dulo_float32 spring, dulo_float32 damping,
                                    dulo_float32 dynamic_friction,
                                    dulo_float32 static_friction) = 0;
  virtual bool setTrimeshType(dulo_int32 obj, dulo_int32 type) = 0;
  virtual bool transformTrimesh(dulo_int32 obj, dulo_float32 matrix[16]) = 0;
  virtual bool setObjectPosition(dulo_int32 obj, dulo_float32 pos[3]) = 0;
  virtual bool setObjectOrientation(dulo_int32 obj, dulo_float32 axis[3], dulo_float32 angle) = 0;
  virtual bool setObjectScale(dulo_int32 obj, dulo_float32 scale[3]) = 0;
  virtual bool removeObject(dulo_int32 obj) = 0;
  virtual bool clearTrimesh(dulo_int32 obj) = 0;
  virtual bool moveToParent(dulo_int32 obj, dulo_int32 parent) = 0;
  virtual bool setHapticOrigin(dulo_float32 pos[3], dulo_float32 axis[3], dulo_float32 angle) = 0;
  virtual bool setHapticScale(dulo_float32 scale) = 0;
  virtual bool setSceneOrigin(dulo_float32 pos[3], dulo_float32 axis[3], dulo_float32 angle) = 0;
  virtual bool setObjectIsTouchable(dulo_int32 obj, dulo_int32 touchable) = 0;

  // The handlers, in the order they are registered; userdata is the device.
  static int handle_addObject_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_addObjectExScene_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setVertex_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setNormal_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setTriangle_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_removeTriangle_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_updateTrimeshChanges_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_transformTrimesh_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setTrimeshType_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setObjectPosition_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setObjectOrientation_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setObjectScale_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_removeObject_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_moveToParent_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setHapticOrigin_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setHapticScale_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setSceneOrigin_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_setObjectIsTouchable_message(void *userdata, dulo_HANDLERPARAM p);
  static int handle_clearTrimesh_message(void *userdata, dulo_HANDLERPARAM p);
};

#endif
