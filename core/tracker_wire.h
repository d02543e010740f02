// The tracker's messages on the wire: their names, their byte forms, and pure
// encoders and decoders of them (no connection, no allocation).
//
// Wire forms (big-endian; a sensor is an int32 followed by 4 bytes of padding;
// every vector and quaternion is float64 x, y, z (, w)):
//   "Tracker Pos/Quat"       sensor, position[3], orientation[4]           64 bytes
//   "Tracker Velocity"       sensor, velocity[3], orientation change[4], dt 72 bytes
//   "Tracker Acceleration"   sensor, acceleration[3], orientation[4], dt   72 bytes
//   "Tracker To Room"        position[3], orientation[4]                   56 bytes
//   "Tracker Unit To Sensor" sensor, position[3], orientation[4]           64 bytes
//   "Tracker Workspace"      minimum[3], maximum[3]                        48 bytes
// Sensor numbers run from 0 to dulo_TRACKER_MAX_SENSORS - 1; clients drop
// reports of any other sensor.
#ifndef DULO_CORE_TRACKER_WIRE_H
#define DULO_CORE_TRACKER_WIRE_H

#include <sys/time.h>

#include "core/types.h"

class dulo_Connection;

const int dulo_TRACKER_MAX_SENSORS = 1024;
// Buffers given to the encoders hold at least this many bytes.
const int dulo_TRACKER_MAX_PAYLOAD = 128;

// ---- client records. The second name of each member is an alias.

struct _dulo_TRACKERCB {
  timeval report_time;
  // clang-format off
  union { dulo_int32 sensor_index; dulo_int32 sensor; };
  union { dulo_float64 position[3]; dulo_float64 pos[3]; };
  union { dulo_float64 orientation[4]; dulo_float64 quat[4]; };
  // clang-format on
};

struct _dulo_TRACKERVELCB {
  timeval report_time;
  // clang-format off
  union { dulo_int32 sensor_index; dulo_int32 sensor; };
  union { dulo_float64 velocity[3]; dulo_float64 vel[3]; };
  union { dulo_float64 velocity_orientation[4]; dulo_float64 vel_quat[4]; };
  union { dulo_float64 velocity_dt; dulo_float64 vel_quat_dt; };
  // clang-format on
};

struct _dulo_TRACKERACCCB {
  timeval report_time;
  // clang-format off
  union { dulo_int32 sensor_index; dulo_int32 sensor; };
  union { dulo_float64 acceleration[3]; dulo_float64 acc[3]; };
  union { dulo_float64 acceleration_orientation[4]; dulo_float64 acc_quat[4]; };
  union { dulo_float64 acceleration_dt; dulo_float64 acc_quat_dt; };
  // clang-format on
};

struct _dulo_TRACKERTRACKER2ROOMCB {
  timeval report_time;
  dulo_float64 tracker2room[3];
  dulo_float64 tracker2room_quat[4];
};

struct _dulo_TRACKERUNIT2SENSORCB {
  timeval report_time;
  // clang-format off
  union { dulo_int32 sensor_index; dulo_int32 sensor; };
  // clang-format on
  dulo_float64 unit2sensor[3];
  dulo_float64 unit2sensor_quat[4];
};

struct _dulo_TRACKERWORKSPACECB {
  timeval report_time;
  dulo_float64 workspace_min[3];
  dulo_float64 workspace_max[3];
};

// Pure encoders: each writes one wire form into `buf` (at least
// dulo_TRACKER_MAX_PAYLOAD bytes) and returns its length. They write the
// sensor as given; keeping it in range is the sender's part.
int dulo_encode_tracker_pos(char *buf, dulo_int32 sensor, const dulo_float64 position[3],
                            const dulo_float64 orientation[4]);
int dulo_encode_tracker_vel(char *buf, dulo_int32 sensor, const dulo_float64 velocity[3],
                            const dulo_float64 orientation[4], dulo_float64 dt);
int dulo_encode_tracker_acc(char *buf, dulo_int32 sensor, const dulo_float64 acceleration[3],
                            const dulo_float64 orientation[4], dulo_float64 dt);
int dulo_encode_tracker_tracker2room(char *buf, const dulo_float64 position[3],
                                     const dulo_float64 orientation[4]);
int dulo_encode_tracker_unit2sensor(char *buf, dulo_int32 sensor, const dulo_float64 position[3],
                                    const dulo_float64 orientation[4]);
int dulo_encode_tracker_workspace(char *buf, const dulo_float64 minimum[3],
                                  const dulo_float64 maximum[3]);

// Pure decoders of the wire forms above: 0, or -1 for a payload shorter than
// its form or a sensor outside 0 .. dulo_TRACKER_MAX_SENSORS - 1. They read
// at most `len` bytes and leave report_time alone.
int dulo_decode_tracker_pos(const char *buf, dulo_int32 len, _dulo_TRACKERCB *out);
int dulo_decode_tracker_vel(const char *buf, dulo_int32 len, _dulo_TRACKERVELCB *out);
int dulo_decode_tracker_acc(const char *buf, dulo_int32 len, _dulo_TRACKERACCCB *out);
int dulo_decode_tracker_tracker2room(const char *buf, dulo_int32 len,
                                     _dulo_TRACKERTRACKER2ROOMCB *out);
int dulo_decode_tracker_unit2sensor(const char *buf, dulo_int32 len,
                                    _dulo_TRACKERUNIT2SENSORCB *out);
int dulo_decode_tracker_workspace(const char *buf, dulo_int32 len, _dulo_TRACKERWORKSPACECB *out);

// The ids of the tracker message types on one connection.
struct dulo_Tracker_Types {
  dulo_int32 position = -1;
  dulo_int32 velocity = -1;
  dulo_int32 acceleration = -1;
  dulo_int32 tracker2room = -1;
  dulo_int32 unit2sensor = -1;
  dulo_int32 workspace = -1;
  // Registers the six names on `c`. 0, or -1 when one fails.
  int register_on(dulo_Connection *c);
};

#endif
