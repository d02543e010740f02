/*
 * Receives trimesh and scene messages from a connection and applies them to the force device this
 * class extends. The constructor registers one static handler per message type, passing the device
 * as userdata. Each handler decodes its payload with the matching decode_ function, logs and
 * returns -1 when decoding fails, and otherwise calls the device method of the same name. The
 * handlers for addObject through removeTriangle turn that method's boolean into 0 or -1 through
 * checked; the rest return 0 after the call. The destructor empties objects.
 */
#include "drivers/instruments/force_example/force_device_server.h"

#include "foundation/diagnostics.h"

namespace {

// S only shortens the handler definitions below.
typedef dulo_ForceDeviceServer S;

// userdata is the this pointer given at registration, so the cast recovers the receiving device.
S *device(void *userdata) { return static_cast<S *>(userdata); }

// Logs the request name and payload length and returns -1, leaving the device untouched.
int malformed(const char *request, const dulo_HANDLERPARAM &p) {
  dulo_diagnostic("dulo_Phantom: malformed %s request (%d bytes); ignored\n", request,
                  p.payload_len);
  return -1;
}

// The first six operations report failure on stderr.
int checked(bool ok, const char *operation) {
  // Maps the device method's boolean to the handler's 0 or -1, logging the operation name on
  // failure.
  if (ok) return 0;
  dulo_diagnostic("dulo_Phantom: error in trimesh::%s\n", operation);
  return -1;
}

}  // namespace

dulo_ForceDeviceServer::dulo_ForceDeviceServer(const char *name, dulo_Connection *c)
    : dulo_ForceDevice(name, c) {
  answer_pings();
  // Each row pairs a message type with its static handler; the loop below registers all of them
  // with this as userdata and sender_id as sender.
  const struct {
    dulo_int32 type;
    dulo_MESSAGEHANDLER handler;
  } table[] = {
      {addObject_message_type, handle_addObject_message},
      {addObjectExScene_message_type, handle_addObjectExScene_message},
      {setVertex_message_type, handle_setVertex_message},
      {setNormal_message_type, handle_setNormal_message},
      {setTriangle_message_type, handle_setTriangle_message},
      {removeTriangle_message_type, handle_removeTriangle_message},
      {updateTrimeshChanges_message_type, handle_updateTrimeshChanges_message},
      {transformTrimesh_message_type, handle_transformTrimesh_message},
      {setTrimeshType_message_type, handle_setTrimeshType_message},
      {setObjectPosition_message_type, handle_setObjectPosition_message},
      {setObjectOrientation_message_type, handle_setObjectOrientation_message},
      {setObjectScale_message_type, handle_setObjectScale_message},
      {removeObject_message_type, handle_removeObject_message},
      {moveToParent_message_type, handle_moveToParent_message},
      {setHapticOrigin_message_type, handle_setHapticOrigin_message},
      {setHapticScale_message_type, handle_setHapticScale_message},
      {setSceneOrigin_message_type, handle_setSceneOrigin_message},
      {setObjectIsTouchable_message_type, handle_setObjectIsTouchable_message},
      {clearTrimesh_message_type, handle_clearTrimesh_message},
  };
  // Every registration is tried on the connection the device was given;
  // after a failure the device is left without one.
  dulo_Connection *const home = connection;
  // failed records whether any registration failed; the loop does not stop at the first one, so
  // every row is still attempted.
  bool failed = false;
  for (const auto &row : table) {
    // Restoring the member before each call keeps each row's registration on the original
    // connection whatever the previous row left there.
    connection = home;
    if (register_autodeleted_handler(row.type, row.handler, this, sender_id) != 0) {
      dulo_diagnostic("dulo_Phantom:can't register handler\n");
      failed = true;
    }
  }
  // When every registration succeeds, connection ends as it began.
  connection = failed ? nullptr : home;
}

// The destructor's own work is emptying objects.
dulo_ForceDeviceServer::~dulo_ForceDeviceServer() { objects.clear(); }

int S::handle_addObject_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj, parent;
  // A nonzero result from the decoder means the payload did not match the addObject layout; the
  // device is not called.
  if (decode_addObject(p.buffer, p.payload_len, &obj, &parent) != 0) {
    return malformed("addObject", p);
  }
  // addObject's boolean outcome becomes the handler's return through checked.
  return checked(device(u)->addObject(obj, parent), "addObject");
}

int S::handle_addObjectExScene_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj;
  if (decode_addObjectExScene(p.buffer, p.payload_len, &obj) != 0) {
    return malformed("addObjectExScene", p);
  }
  return checked(device(u)->addObjectExScene(obj), "addObjectExScene");
}

int S::handle_setVertex_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj, vertex;
  dulo_float32 x, y, z;
  if (decode_vertex(p.buffer, p.payload_len, &obj, &vertex, &x, &y, &z) != 0) {
    return malformed("setVertex", p);
  }
  return checked(device(u)->setVertex(obj, vertex, x, y, z), "setVertex");
}

int S::handle_setNormal_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj, normal;
  dulo_float32 x, y, z;
  if (decode_normal(p.buffer, p.payload_len, &obj, &normal, &x, &y, &z) != 0) {
    return malformed("setNormal", p);
  }
  return checked(device(u)->setNormal(obj, normal, x, y, z), "setNormal");
}

int S::handle_setTriangle_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj, triangle, v0, v1, v2, n0, n1, n2;
  // Eight values are decoded: the object, the triangle, then v0 to v2 and n0 to n2, passed on in
  // the same order.
  if (decode_triangle(p.buffer, p.payload_len, &obj, &triangle, &v0, &v1, &v2, &n0, &n1, &n2) !=
      0) {
    return malformed("setTriangle", p);
  }
  return checked(device(u)->setTriangle(obj, triangle, v0, v1, v2, n0, n1, n2), "setTriangle");
}

int S::handle_removeTriangle_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj, triangle;
  if (decode_removeTriangle(p.buffer, p.payload_len, &obj, &triangle) != 0) {
    return malformed("removeTriangle", p);
  }
  return checked(device(u)->removeTriangle(obj, triangle), "removeTriangle");
}

int S::handle_updateTrimeshChanges_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj;
  dulo_float32 c1, c2, c3, c4;
  if (decode_updateTrimeshChanges(p.buffer, p.payload_len, &obj, &c1, &c2, &c3, &c4) != 0) {
    return malformed("updateTrimeshChanges", p);
  }
  // On the wire: spring, static friction, dynamic friction, damping.
  device(u)->updateTrimeshChanges(obj, c1, c4, c3, c2);
  // From this handler on, the device method's outcome is not reported; a message that decodes
  // always returns 0.
  return 0;
}

int S::handle_transformTrimesh_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj;
  // The transform arrives as 16 floats decoded straight into this array.
  dulo_float32 matrix[16];
  if (decode_trimeshTransform(p.buffer, p.payload_len, &obj, matrix) != 0) {
    return malformed("transformTrimesh", p);
  }
  device(u)->transformTrimesh(obj, matrix);
  return 0;
}

int S::handle_setTrimeshType_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj, type;
  if (decode_setTrimeshType(p.buffer, p.payload_len, &obj, &type) != 0) {
    return malformed("setTrimeshType", p);
  }
  device(u)->setTrimeshType(obj, type);
  return 0;
}

int S::handle_setObjectPosition_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj;
  dulo_float32 pos[3];
  if (decode_objectPosition(p.buffer, p.payload_len, &obj, pos) != 0) {
    return malformed("setObjectPosition", p);
  }
  device(u)->setObjectPosition(obj, pos);
  return 0;
}

int S::handle_setObjectOrientation_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj;
  // Orientation arrives as an axis of three floats plus an angle.
  dulo_float32 axis[3], angle;
  if (decode_objectOrientation(p.buffer, p.payload_len, &obj, axis, &angle) != 0) {
    return malformed("setObjectOrientation", p);
  }
  device(u)->setObjectOrientation(obj, axis, angle);
  return 0;
}

int S::handle_setObjectScale_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj;
  dulo_float32 scale[3];
  if (decode_objectScale(p.buffer, p.payload_len, &obj, scale) != 0) {
    return malformed("setObjectScale", p);
  }
  device(u)->setObjectScale(obj, scale);
  return 0;
}

int S::handle_removeObject_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj;
  if (decode_removeObject(p.buffer, p.payload_len, &obj) != 0) {
    return malformed("removeObject", p);
  }
  device(u)->removeObject(obj);
  return 0;
}

int S::handle_moveToParent_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj, parent;
  if (decode_moveToParent(p.buffer, p.payload_len, &obj, &parent) != 0) {
    return malformed("moveToParent", p);
  }
  device(u)->moveToParent(obj, parent);
  return 0;
}

int S::handle_setHapticOrigin_message(void *u, dulo_HANDLERPARAM p) {
  // Unlike the object messages, the haptic origin carries no object id, only a position, an axis
  // and an angle.
  dulo_float32 pos[3], axis[3], angle;
  if (decode_setHapticOrigin(p.buffer, p.payload_len, pos, axis, &angle) != 0) {
    return malformed("setHapticOrigin", p);
  }
  device(u)->setHapticOrigin(pos, axis, angle);
  return 0;
}

int S::handle_setHapticScale_message(void *u, dulo_HANDLERPARAM p) {
  dulo_float32 scale;
  if (decode_setHapticScale(p.buffer, p.payload_len, &scale) != 0) {
    return malformed("setHapticScale", p);
  }
  device(u)->setHapticScale(scale);
  return 0;
}

int S::handle_setSceneOrigin_message(void *u, dulo_HANDLERPARAM p) {
  dulo_float32 pos[3], axis[3], angle;
  if (decode_setSceneOrigin(p.buffer, p.payload_len, pos, axis, &angle) != 0) {
    return malformed("setSceneOrigin", p);
  }
  // The scene origin uses the same layout as the haptic origin.
  device(u)->setSceneOrigin(pos, axis, angle);
  return 0;
}

int S::handle_setObjectIsTouchable_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj;
  // touchable arrives as a 16-bit value and is widened to dulo_int32 for the device call.
  dulo_int16 touchable;
  if (decode_setObjectIsTouchable(p.buffer, p.payload_len, &obj, &touchable) != 0) {
    return malformed("setObjectIsTouchable", p);
  }
  device(u)->setObjectIsTouchable(obj, static_cast<dulo_int32>(touchable));
  return 0;
}

int S::handle_clearTrimesh_message(void *u, dulo_HANDLERPARAM p) {
  dulo_int32 obj;
  if (decode_clearTrimesh(p.buffer, p.payload_len, &obj) != 0) {
    return malformed("clearTrimesh", p);
  }
  // clearTrimesh, like every handler after updateTrimeshChanges, returns 0 once the id decodes.
  device(u)->clearTrimesh(obj);
  return 0;
}
