// The client of a tracker: decodes reports and calls the handlers of their
// sensor.
#include "foundation/diagnostics.h"
#include "core/tracker.h"

dulo_Tracker_Remote::dulo_Tracker_Remote(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  // When init() returns nonzero the constructor stops here, so none of the handle_ functions below
  // is hooked to a message type and no ping is sent.
  if (init() != 0) return;
  // Each message type goes to one static handler with this object as userdata; each handler casts
  // it back to reach its handler list.
  register_autodeleted_handler(types_.position, handle_pos, this, sender_id);
  register_autodeleted_handler(types_.velocity, handle_vel, this, sender_id);
  register_autodeleted_handler(types_.acceleration, handle_acc, this, sender_id);
  register_autodeleted_handler(types_.tracker2room, handle_tracker2room, this, sender_id);
  register_autodeleted_handler(types_.unit2sensor, handle_unit2sensor, this, sender_id);
  register_autodeleted_handler(types_.workspace, handle_workspace, this, sender_id);
  ping_on_connect();
}

// The accepted range starts at dulo_ALL_SENSORS and ends at dulo_TRACKER_MAX_SENSORS - 1. For
// example, -2 and dulo_TRACKER_MAX_SENSORS itself are refused with a diagnostic and the caller
// gets -1.
bool dulo_Tracker_Remote::sensor_ok(int sensor) {
  if (sensor >= dulo_ALL_SENSORS && sensor < dulo_TRACKER_MAX_SENSORS) return true;
  dulo_diagnostic("dulo_Tracker_Remote: bad sensor %d (0 .. %d, or -1 for all)\n", sensor,
               dulo_TRACKER_MAX_SENSORS - 1);
  return false;
}

// Defines register and unregister for one per-sensor handler type and its list. Only registration
// checks the sensor; unregistering passes any sensor straight to the list, which alone decides the
// result.
#define DULO_TRACKER_HANDLER_PAIR(HandlerType, list)                                      \
  int dulo_Tracker_Remote::register_change_handler(void *userdata, HandlerType handler,   \
                                                   int sensor) {                          \
    if (!sensor_ok(sensor)) return -1;                                                    \
    return list.register_handler(userdata, handler, sensor);                              \
  }                                                                                       \
  int dulo_Tracker_Remote::unregister_change_handler(void *userdata, HandlerType handler, \
                                                     int sensor) {                        \
    return list.unregister_handler(userdata, handler, sensor);                            \
  }

DULO_TRACKER_HANDLER_PAIR(dulo_TRACKERCHANGEHANDLER, pos_handlers_)
DULO_TRACKER_HANDLER_PAIR(dulo_TRACKERVELCHANGEHANDLER, vel_handlers_)
DULO_TRACKER_HANDLER_PAIR(dulo_TRACKERACCCHANGEHANDLER, acc_handlers_)
DULO_TRACKER_HANDLER_PAIR(dulo_TRACKERUNIT2SENSORCHANGEHANDLER, unit2sensor_handlers_)
#undef DULO_TRACKER_HANDLER_PAIR

int dulo_Tracker_Remote::register_change_handler(void *userdata,
                                                 dulo_TRACKERTRACKER2ROOMCHANGEHANDLER handler) {
  // tracker2room and workspace reports carry no sensor, so these lists take no sensor here and
  // their handlers are called without one below.
  return tracker2room_handlers_.register_handler(userdata, handler);
}
int dulo_Tracker_Remote::unregister_change_handler(void *userdata,
                                                   dulo_TRACKERTRACKER2ROOMCHANGEHANDLER handler) {
  return tracker2room_handlers_.unregister_handler(userdata, handler);
}
int dulo_Tracker_Remote::register_change_handler(void *userdata,
                                                 dulo_TRACKERWORKSPACECHANGEHANDLER handler) {
  return workspace_handlers_.register_handler(userdata, handler);
}
int dulo_Tracker_Remote::unregister_change_handler(void *userdata,
                                                   dulo_TRACKERWORKSPACECHANGEHANDLER handler) {
  return workspace_handlers_.unregister_handler(userdata, handler);
}

// Warns once per remote: warned_malformed_ is never cleared here, so a stream of bad messages
// produces a single diagnostic line instead of one per message.
void dulo_Tracker_Remote::malformed(const char *what, dulo_int32 len) {
  if (warned_malformed_) return;
  warned_malformed_ = true;
  dulo_diagnostic("dulo_Tracker_Remote: dropped a malformed %s message from %s (%d bytes); "
               "further ones are dropped silently\n",
               what, device_name(), len);
}

// Decoding checks the payload length and sensor; on failure the message is dropped before any
// handler runs. On success the decoded sensor_index picks which per-sensor handlers are called.
int dulo_Tracker_Remote::handle_pos(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Tracker_Remote *>(userdata);
  _dulo_TRACKERCB info;
  if (dulo_decode_tracker_pos(p.buffer, p.payload_len, &info) != 0) {
    self->malformed("position", p.payload_len);
    // Returns the same 0 as on success, so a malformed message is simply dropped rather than
    // signalled through the return value.
    return 0;
  }
  // The time comes from the message header, not the payload; a report made with time {100, 250}
  // reaches handlers with exactly that time.
  info.report_time = p.msg_time;
  self->pos_handlers_.call_handlers(info, info.sensor_index);
  return 0;
}

int dulo_Tracker_Remote::handle_vel(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Tracker_Remote *>(userdata);
  _dulo_TRACKERVELCB info;
  if (dulo_decode_tracker_vel(p.buffer, p.payload_len, &info) != 0) {
    self->malformed("velocity", p.payload_len);
    return 0;
  }
  info.report_time = p.msg_time;
  self->vel_handlers_.call_handlers(info, info.sensor_index);
  return 0;
}

int dulo_Tracker_Remote::handle_acc(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Tracker_Remote *>(userdata);
  _dulo_TRACKERACCCB info;
  if (dulo_decode_tracker_acc(p.buffer, p.payload_len, &info) != 0) {
    self->malformed("acceleration", p.payload_len);
    return 0;
  }
  info.report_time = p.msg_time;
  self->acc_handlers_.call_handlers(info, info.sensor_index);
  return 0;
}

int dulo_Tracker_Remote::handle_tracker2room(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Tracker_Remote *>(userdata);
  _dulo_TRACKERTRACKER2ROOMCB info;
  if (dulo_decode_tracker_tracker2room(p.buffer, p.payload_len, &info) != 0) {
    self->malformed("tracker-to-room", p.payload_len);
    return 0;
  }
  info.report_time = p.msg_time;
  self->tracker2room_handlers_.call_handlers(info);
  return 0;
}

// unit2sensor is per sensor like the motion reports, so its decoded sensor_index filters handlers
// too, unlike tracker2room and workspace.
int dulo_Tracker_Remote::handle_unit2sensor(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Tracker_Remote *>(userdata);
  _dulo_TRACKERUNIT2SENSORCB info;
  if (dulo_decode_tracker_unit2sensor(p.buffer, p.payload_len, &info) != 0) {
    self->malformed("unit-to-sensor", p.payload_len);
    return 0;
  }
  info.report_time = p.msg_time;
  self->unit2sensor_handlers_.call_handlers(info, info.sensor_index);
  return 0;
}

int dulo_Tracker_Remote::handle_workspace(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Tracker_Remote *>(userdata);
  _dulo_TRACKERWORKSPACECB info;
  if (dulo_decode_tracker_workspace(p.buffer, p.payload_len, &info) != 0) {
    self->malformed("workspace", p.payload_len);
    return 0;
  }
  info.report_time = p.msg_time;
  self->workspace_handlers_.call_handlers(info);
  return 0;
}
