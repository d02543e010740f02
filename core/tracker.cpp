#include "foundation/diagnostics.h"
#include "core/tracker.h"

#include <sys/time.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/buffer.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

const dulo_int32 kPosLen = 64;
const dulo_int32 kVelLen = 72;
const dulo_int32 kAccLen = 72;
const dulo_int32 kRoomLen = 56;
const dulo_int32 kUnitLen = 64;
const dulo_int32 kWorkspaceLen = 48;

timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// Writers into a buffer known to be large enough.
struct Writer {
  char *cursor;
  dulo_int32 left = dulo_TRACKER_MAX_PAYLOAD;
  explicit Writer(char *buf) : cursor(buf) {}
  void sensor(dulo_int32 s) {
    dulo_buffer(&cursor, &left, s);
    dulo_buffer(&cursor, &left, static_cast<dulo_int32>(0));
  }
  void doubles(const dulo_float64 *v, int n) {
    for (int i = 0; i < n; ++i) dulo_buffer(&cursor, &left, v[i]);
  }
};

void read_doubles(const char **cursor, dulo_float64 *v, int n) {
  for (int i = 0; i < n; ++i) dulo_unbuffer(cursor, &v[i]);
}

// Reads the sensor field; false when it is out of range.
bool read_sensor(const char **cursor, dulo_int32 *sensor) {
  dulo_int32 padding;
  dulo_unbuffer(cursor, sensor);
  dulo_unbuffer(cursor, &padding);
  return *sensor >= 0 && *sensor < dulo_TRACKER_MAX_SENSORS;
}

int encode_pose(char *buf, dulo_int32 sensor, const dulo_float64 *pos, const dulo_float64 *quat) {
  Writer w(buf);
  w.sensor(sensor);
  w.doubles(pos, 3);
  w.doubles(quat, 4);
  return kPosLen;
}

}  // namespace

// ---- decoders

int dulo_decode_tracker_pos(const char *buf, dulo_int32 len, _dulo_TRACKERCB *out) {
  if (buf == nullptr || len < kPosLen) return -1;
  const char *c = buf;
  if (!read_sensor(&c, &out->sensor_index)) return -1;
  read_doubles(&c, out->position, 3);
  read_doubles(&c, out->orientation, 4);
  return 0;
}

int dulo_decode_tracker_vel(const char *buf, dulo_int32 len, _dulo_TRACKERVELCB *out) {
  if (buf == nullptr || len < kVelLen) return -1;
  const char *c = buf;
  if (!read_sensor(&c, &out->sensor_index)) return -1;
  read_doubles(&c, out->velocity, 3);
  read_doubles(&c, out->velocity_orientation, 4);
  dulo_unbuffer(&c, &out->velocity_dt);
  return 0;
}

int dulo_decode_tracker_acc(const char *buf, dulo_int32 len, _dulo_TRACKERACCCB *out) {
  if (buf == nullptr || len < kAccLen) return -1;
  const char *c = buf;
  if (!read_sensor(&c, &out->sensor_index)) return -1;
  read_doubles(&c, out->acceleration, 3);
  read_doubles(&c, out->acceleration_orientation, 4);
  dulo_unbuffer(&c, &out->acceleration_dt);
  return 0;
}

int dulo_decode_tracker_tracker2room(const char *buf, dulo_int32 len,
                                     _dulo_TRACKERTRACKER2ROOMCB *out) {
  if (buf == nullptr || len < kRoomLen) return -1;
  const char *c = buf;
  read_doubles(&c, out->tracker2room, 3);
  read_doubles(&c, out->tracker2room_quat, 4);
  return 0;
}

int dulo_decode_tracker_unit2sensor(const char *buf, dulo_int32 len,
                                    _dulo_TRACKERUNIT2SENSORCB *out) {
  if (buf == nullptr || len < kUnitLen) return -1;
  const char *c = buf;
  if (!read_sensor(&c, &out->sensor_index)) return -1;
  read_doubles(&c, out->unit2sensor, 3);
  read_doubles(&c, out->unit2sensor_quat, 4);
  return 0;
}

int dulo_decode_tracker_workspace(const char *buf, dulo_int32 len, _dulo_TRACKERWORKSPACECB *out) {
  if (buf == nullptr || len < kWorkspaceLen) return -1;
  const char *c = buf;
  read_doubles(&c, out->workspace_min, 3);
  read_doubles(&c, out->workspace_max, 3);
  return 0;
}

int dulo_Tracker_Types::register_on(dulo_Connection *c) {
  if (c == nullptr) return -1;
  position = c->register_message_type("Tracker Pos/Quat");
  velocity = c->register_message_type("Tracker Velocity");
  acceleration = c->register_message_type("Tracker Acceleration");
  tracker2room = c->register_message_type("Tracker To Room");
  unit2sensor = c->register_message_type("Tracker Unit To Sensor");
  workspace = c->register_message_type("Tracker Workspace");
  bool ok = position >= 0 && velocity >= 0 && acceleration >= 0 && tracker2room >= 0 &&
            unit2sensor >= 0 && workspace >= 0;
  return ok ? 0 : -1;
}

// ---- the device base

dulo_Tracker::dulo_Tracker(const char *name, dulo_Connection *c, const char *tracker_cfg_file_name)
    : dulo_BaseClass(name, c) {
  if (tracker_cfg_file_name != nullptr) read_configuration(tracker_cfg_file_name);
  if (init() == 0) add_ping_reporter(ping_report, this);
}

dulo_Tracker::~dulo_Tracker() { remove_ping_reporter(ping_report, this); }

int dulo_Tracker::register_types() {
  dulo_Tracker_Types t;
  if (t.register_on(connection) != 0) return -1;
  position_message_type = t.position;
  velocity_message_type = t.velocity;
  acceleration_message_type = t.acceleration;
  tracker2room_message_type = t.tracker2room;
  unit2sensor_message_type = t.unit2sensor;
  workspace_message_type = t.workspace;
  return 0;
}

int dulo_Tracker::encode_to(char *buf) {
  if (sensor_index >= 0 && sensor_index < dulo_TRACKER_MAX_SENSORS) {
    size_t s = static_cast<size_t>(sensor_index);
    if (latest_.size() <= s)
      latest_.resize(s + 1, SensorPose{false, {0, 0}, {0, 0, 0}, {0, 0, 0, 1}});
    SensorPose &p = latest_[s];
    p.valid = true;
    p.time = report_time;
    std::memcpy(p.position, position, sizeof position);
    std::memcpy(p.orientation, orientation, sizeof orientation);
  }
  return encode_pose(buf, sensor_index, position, orientation);
}

int dulo_Tracker::encode_vel_to(char *buf) {
  Writer w(buf);
  w.sensor(sensor_index);
  w.doubles(velocity, 3);
  w.doubles(velocity_orientation, 4);
  w.doubles(&velocity_dt, 1);
  return kVelLen;
}

int dulo_Tracker::encode_acc_to(char *buf) {
  Writer w(buf);
  w.sensor(sensor_index);
  w.doubles(acceleration, 3);
  w.doubles(acceleration_orientation, 4);
  w.doubles(&acceleration_dt, 1);
  return kAccLen;
}

int dulo_Tracker::encode_tracker2room_to(char *buf) {
  Writer w(buf);
  w.doubles(tracker2room, 3);
  w.doubles(tracker2room_quat, 4);
  return kRoomLen;
}

int dulo_Tracker::encode_unit2sensor_to(char *buf) {
  Writer w(buf);
  w.sensor(sensor_index);
  w.doubles(unit2sensor, 3);
  w.doubles(unit2sensor_quat, 4);
  return kUnitLen;
}

int dulo_Tracker::encode_workspace_to(char *buf) {
  Writer w(buf);
  w.doubles(workspace_min, 3);
  w.doubles(workspace_max, 3);
  return kWorkspaceLen;
}

int dulo_Tracker::pack(int len, dulo_int32 type, const char *buf, dulo_uint32 class_of_service) {
  if (connection == nullptr || type < 0) return -1;
  if (connection->pack_message(static_cast<dulo_uint32>(len), report_time, type, sender_id, buf,
                               class_of_service) != 0) {
    dulo_diagnostic("dulo_Tracker: cannot write message from %s: tossing\n", device_name());
    return -1;
  }
  return 0;
}

int dulo_Tracker::send_report(dulo_uint32 class_of_service) {
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  int len = encode_to(buf);
  return pack(len, position_message_type, buf, class_of_service);
}

int dulo_Tracker::send_vel_report(dulo_uint32 class_of_service) {
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  int len = encode_vel_to(buf);
  return pack(len, velocity_message_type, buf, class_of_service);
}

int dulo_Tracker::send_acc_report(dulo_uint32 class_of_service) {
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  int len = encode_acc_to(buf);
  return pack(len, acceleration_message_type, buf, class_of_service);
}

void dulo_Tracker::report_latest_poses(dulo_uint32 class_of_service) {
  if (connection == nullptr) return;
  char buf[dulo_TRACKER_MAX_PAYLOAD];
  timeval t = now();
  int len = encode_tracker2room_to(buf);
  connection->pack_message(static_cast<dulo_uint32>(len), t, tracker2room_message_type, sender_id,
                           buf, class_of_service);
  len = encode_workspace_to(buf);
  connection->pack_message(static_cast<dulo_uint32>(len), t, workspace_message_type, sender_id, buf,
                           class_of_service);
  for (size_t s = 0; s < configured_unit2sensor_.size(); ++s) {
    const SensorPose &u = configured_unit2sensor_[s];
    if (!u.valid) continue;
    len = encode_pose(buf, static_cast<dulo_int32>(s), u.position, u.orientation);
    connection->pack_message(static_cast<dulo_uint32>(len), t, unit2sensor_message_type, sender_id,
                             buf, class_of_service);
  }
  for (size_t s = 0; s < latest_.size(); ++s) {
    const SensorPose &p = latest_[s];
    if (!p.valid) continue;
    len = encode_pose(buf, static_cast<dulo_int32>(s), p.position, p.orientation);
    connection->pack_message(static_cast<dulo_uint32>(len), p.time, position_message_type,
                             sender_id, buf, class_of_service);
  }
}

void dulo_Tracker::ping_report(void *userdata) {
  static_cast<dulo_Tracker *>(userdata)->report_latest_poses(dulo_CONNECTION_RELIABLE);
}

void dulo_Tracker::read_configuration(const char *file_name) {
  FILE *f = std::fopen(file_name, "r");
  if (f == nullptr) {
    dulo_diagnostic("dulo_Tracker: cannot read %s: %s\n", file_name, std::strerror(errno));
    return;
  }
  char line[512];
  int line_no = 0;
  char *physical = nullptr;  // one whole line of the file, however long
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&physical, &capacity, f)) != -1) {
    ++line_no;
    // A line that does not fit is refused whole: its tail is not a line of
    // its own (the end of a long comment must not be read as a setting).
    if (static_cast<size_t>(length) >= sizeof line ||
        std::memchr(physical, '\0', static_cast<size_t>(length)) != nullptr) {
      dulo_diagnostic("dulo_Tracker: %s:%d: line too long or not text, ignored\n",
                   file_name, line_no);
      continue;
    }
    std::memcpy(line, physical, static_cast<size_t>(length) + 1);
    char *hash = std::strchr(line, '#');
    if (hash != nullptr) *hash = '\0';
    char word[32];
    int used = 0;
    if (std::sscanf(line, " %31s%n", word, &used) != 1) continue;  // blank
    double v[8];
    int n = 0;
    char *cursor = line + used;
    while (n < 8) {
      char *end;
      errno = 0;
      double x = std::strtod(cursor, &end);
      if (end == cursor || errno != 0) break;
      v[n++] = x;
      cursor = end;
    }
    bool trailing = std::strspn(cursor, " \t\r\n") != std::strlen(cursor);
    bool ok = !trailing;
    if (ok && std::strcmp(word, "tracker2room") == 0 && n == 7) {
      std::memcpy(tracker2room, v, sizeof tracker2room);
      std::memcpy(tracker2room_quat, v + 3, sizeof tracker2room_quat);
    } else if (ok && std::strcmp(word, "workspace") == 0 && n == 6) {
      std::memcpy(workspace_min, v, sizeof workspace_min);
      std::memcpy(workspace_max, v + 3, sizeof workspace_max);
    } else if (ok && std::strcmp(word, "unit2sensor") == 0 && n == 8 && v[0] >= 0 &&
               v[0] < dulo_TRACKER_MAX_SENSORS && v[0] == static_cast<int>(v[0])) {
      size_t s = static_cast<size_t>(v[0]);
      if (configured_unit2sensor_.size() <= s) {
        configured_unit2sensor_.resize(s + 1, SensorPose{false, {0, 0}, {0, 0, 0}, {0, 0, 0, 1}});
      }
      SensorPose &u = configured_unit2sensor_[s];
      u.valid = true;
      std::memcpy(u.position, v + 1, sizeof u.position);
      std::memcpy(u.orientation, v + 4, sizeof u.orientation);
      if (static_cast<dulo_int32>(s) == sensor_index) {
        std::memcpy(unit2sensor, u.position, sizeof unit2sensor);
        std::memcpy(unit2sensor_quat, u.orientation, sizeof unit2sensor_quat);
      }
    } else {
      dulo_diagnostic("dulo_Tracker: %s:%d: bad line ignored\n", file_name, line_no);
    }
  }
  std::free(physical);
  std::fclose(f);
}

// ---- servers

dulo_Tracker_Server::dulo_Tracker_Server(const char *name, dulo_Connection *c, int sensors)
    : dulo_Tracker(name, c) {
  sensor_count =
      sensors < 1 ? 1 : (sensors > dulo_TRACKER_MAX_SENSORS ? dulo_TRACKER_MAX_SENSORS : sensors);
}

int dulo_Tracker_Server::report_pose(int sensor, timeval time, const dulo_float64 pos[3],
                                     const dulo_float64 quat[4], dulo_uint32 class_of_service) {
  if (sensor < 0 || sensor >= sensor_count) return -1;
  sensor_index = sensor;
  report_time = dulo_is_zero_time(time) ? now() : time;
  std::memcpy(position, pos, sizeof position);
  std::memcpy(orientation, quat, sizeof orientation);
  return send_report(class_of_service);
}

int dulo_Tracker_Server::report_pose_velocity(int sensor, timeval time, const dulo_float64 vel[3],
                                              const dulo_float64 quat[4], dulo_float64 interval,
                                              dulo_uint32 class_of_service) {
  if (sensor < 0 || sensor >= sensor_count) return -1;
  sensor_index = sensor;
  report_time = dulo_is_zero_time(time) ? now() : time;
  std::memcpy(velocity, vel, sizeof velocity);
  std::memcpy(velocity_orientation, quat, sizeof velocity_orientation);
  velocity_dt = interval;
  return send_vel_report(class_of_service);
}

int dulo_Tracker_Server::report_pose_acceleration(int sensor, timeval time,
                                                  const dulo_float64 acc[3],
                                                  const dulo_float64 quat[4], dulo_float64 interval,
                                                  dulo_uint32 class_of_service) {
  if (sensor < 0 || sensor >= sensor_count) return -1;
  sensor_index = sensor;
  report_time = dulo_is_zero_time(time) ? now() : time;
  std::memcpy(acceleration, acc, sizeof acceleration);
  std::memcpy(acceleration_orientation, quat, sizeof acceleration_orientation);
  acceleration_dt = interval;
  return send_acc_report(class_of_service);
}

dulo_Tracker_NULL::dulo_Tracker_NULL(const char *name, dulo_Connection *c, int sensors, double rate)
    : dulo_Tracker(name, c), rate_(rate) {
  sensor_count =
      sensors < 1 ? 1 : (sensors > dulo_TRACKER_MAX_SENSORS ? dulo_TRACKER_MAX_SENSORS : sensors);
}

void dulo_Tracker_NULL::mainloop() {
  server_mainloop();
  if (rate_ <= 0 || connection == nullptr) return;
  timeval t = dulo_deadline_now();
  if (!dulo_is_zero_time(next_report_) && !dulo_TimevalGreater(t, next_report_)) return;
  next_report_ = dulo_TimevalSum(t, dulo_MsecsTimeval(dulo_report_interval_msecs(rate_)));
  report_time = now();
  for (int s = 0; s < sensor_count; ++s) {
    sensor_index = s;
    for (int i = 0; i < 3; ++i) position[i] = velocity[i] = acceleration[i] = 0;
    for (int i = 0; i < 4; ++i) {
      orientation[i] = velocity_orientation[i] = acceleration_orientation[i] = i == 3 ? 1 : 0;
    }
    send_report(dulo_CONNECTION_LOW_LATENCY);
    send_vel_report(dulo_CONNECTION_LOW_LATENCY);
    send_acc_report(dulo_CONNECTION_LOW_LATENCY);
  }
}

// ---- the client

dulo_Tracker_Remote::dulo_Tracker_Remote(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  if (init() != 0) return;
  register_autodeleted_handler(types_.position, handle_pos, this, sender_id);
  register_autodeleted_handler(types_.velocity, handle_vel, this, sender_id);
  register_autodeleted_handler(types_.acceleration, handle_acc, this, sender_id);
  register_autodeleted_handler(types_.tracker2room, handle_tracker2room, this, sender_id);
  register_autodeleted_handler(types_.unit2sensor, handle_unit2sensor, this, sender_id);
  register_autodeleted_handler(types_.workspace, handle_workspace, this, sender_id);
  ping_on_connect();
}

bool dulo_Tracker_Remote::sensor_ok(int sensor) {
  if (sensor >= dulo_ALL_SENSORS && sensor < dulo_TRACKER_MAX_SENSORS) return true;
  dulo_diagnostic("dulo_Tracker_Remote: bad sensor %d (0 .. %d, or -1 for all)\n", sensor,
               dulo_TRACKER_MAX_SENSORS - 1);
  return false;
}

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

void dulo_Tracker_Remote::malformed(const char *what, dulo_int32 len) {
  if (warned_malformed_) return;
  warned_malformed_ = true;
  dulo_diagnostic("dulo_Tracker_Remote: dropped a malformed %s message from %s (%d bytes); "
               "further ones are dropped silently\n",
               what, device_name(), len);
}

int dulo_Tracker_Remote::handle_pos(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Tracker_Remote *>(userdata);
  _dulo_TRACKERCB info;
  if (dulo_decode_tracker_pos(p.buffer, p.payload_len, &info) != 0) {
    self->malformed("position", p.payload_len);
    return 0;
  }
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
