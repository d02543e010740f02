/*
 * Turns the six tracker reports into their fixed byte forms and back. Each encoder wraps the
 * caller's buffer in a Writer, writes the sensor field where the form has one, then the float64
 * arrays in wire order, and returns that form's length constant. Each decoder first rejects a null
 * buffer or a short payload, then reads the same fields in the same order into the client record
 * through read_sensor and read_doubles. register_on stands apart: it asks a connection for the ids
 * of the six type names.
 */
#include "core/tracker_wire.h"

#include "core/connection.h"
#include "foundation/buffer.h"

namespace {

// Form lengths are counted by hand. The sensor field takes 8 bytes (an int32 plus 4 of padding)
// and each float64 takes 8, so 8 + 3*8 + 4*8 = 64; velocity and acceleration add dt for 72. The
// encoders return these constants rather than measuring the cursor, so a changed field list needs
// its constant changed too.
const dulo_int32 kPosLen = 64;
const dulo_int32 kVelLen = 72;
const dulo_int32 kAccLen = 72;
const dulo_int32 kRoomLen = 56;
const dulo_int32 kUnitLen = 64;
const dulo_int32 kWorkspaceLen = 48;

// Writers into a buffer known to be large enough.
struct Writer {
  char *cursor;
  // This starts from dulo_TRACKER_MAX_PAYLOAD, not from the form's length, so it relies on the
  // caller's buffer being that large; 128 covers the longest form, 72 bytes.
  dulo_int32 left = dulo_TRACKER_MAX_PAYLOAD;
  explicit Writer(char *buf) : cursor(buf) {}
  void sensor(dulo_int32 s) {
    dulo_buffer(&cursor, &left, s);
    // The padding word is always written as 0; read_sensor reads it and discards it.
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
  // The check runs only after both words are read, so *sensor already holds the bad value when
  // false comes back. With dulo_TRACKER_MAX_SENSORS at 1024, 1023 passes, while 1024 and -1 fail.
  return *sensor >= 0 && *sensor < dulo_TRACKER_MAX_SENSORS;
}

}  // namespace

// ---- encoders

int dulo_encode_tracker_pos(char *buf, dulo_int32 sensor, const dulo_float64 position[3],
                            const dulo_float64 orientation[4]) {
  Writer w(buf);
  w.sensor(sensor);
  w.doubles(position, 3);
  w.doubles(orientation, 4);
  return kPosLen;
}

int dulo_encode_tracker_vel(char *buf, dulo_int32 sensor, const dulo_float64 velocity[3],
                            const dulo_float64 orientation[4], dulo_float64 dt) {
  Writer w(buf);
  w.sensor(sensor);
  w.doubles(velocity, 3);
  w.doubles(orientation, 4);
  w.doubles(&dt, 1);
  return kVelLen;
}

int dulo_encode_tracker_acc(char *buf, dulo_int32 sensor, const dulo_float64 acceleration[3],
                            const dulo_float64 orientation[4], dulo_float64 dt) {
  Writer w(buf);
  w.sensor(sensor);
  w.doubles(acceleration, 3);
  w.doubles(orientation, 4);
  w.doubles(&dt, 1);
  return kAccLen;
}

int dulo_encode_tracker_tracker2room(char *buf, const dulo_float64 position[3],
                                     const dulo_float64 orientation[4]) {
  Writer w(buf);
  w.doubles(position, 3);
  w.doubles(orientation, 4);
  return kRoomLen;
}

int dulo_encode_tracker_unit2sensor(char *buf, dulo_int32 sensor, const dulo_float64 position[3],
                                    const dulo_float64 orientation[4]) {
  Writer w(buf);
  w.sensor(sensor);
  w.doubles(position, 3);
  w.doubles(orientation, 4);
  return kUnitLen;
}

int dulo_encode_tracker_workspace(char *buf, const dulo_float64 minimum[3],
                                  const dulo_float64 maximum[3]) {
  Writer w(buf);
  w.doubles(minimum, 3);
  w.doubles(maximum, 3);
  return kWorkspaceLen;
}

// ---- decoders

int dulo_decode_tracker_pos(const char *buf, dulo_int32 len, _dulo_TRACKERCB *out) {
  // This one length check covers every read below, because the form's fields fit in kPosLen bytes;
  // bytes past that are ignored. A -1 from read_sensor can leave sensor_index already set.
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
  // This form has no sensor field, so the doubles start at the first byte and no range check
  // applies.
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
  // A null connection leaves every id as it was.
  if (c == nullptr) return -1;
  position = c->register_message_type("Tracker Pos/Quat");
  velocity = c->register_message_type("Tracker Velocity");
  acceleration = c->register_message_type("Tracker Acceleration");
  tracker2room = c->register_message_type("Tracker To Room");
  unit2sensor = c->register_message_type("Tracker Unit To Sensor");
  workspace = c->register_message_type("Tracker Workspace");
  // Every name is registered even after one fails. A negative id from any of them makes the whole
  // call return -1, and the ids already stored are kept.
  bool ok = position >= 0 && velocity >= 0 && acceleration >= 0 && tracker2room >= 0 &&
            unit2sensor >= 0 && workspace >= 0;
  return ok ? 0 : -1;
}
