/*
 * Turns poser requests into float64 sequences and back, and implements both ends of them. The
 * client encodes a position and quaternion, or a velocity, quaternion and interval, into a stack
 * buffer and packs it reliably under one of four type ids. The server's handlers use the same ids
 * and are registered for its sender_id. Each checks the exact length, replaces or adds to the
 * fields inherited from dulo_Poser, clamps the vector to its limits and copies the result into a
 * record for the matching callback list. PoserTypes registers the four names for both ends, so
 * their ids agree.
 */
#include "foundation/diagnostics.h"
#include "core/poser.h"

#include <sys/time.h>

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "foundation/buffer.h"
#include "foundation/quat.h"

namespace {

// register_on gives 0 only when all four ids are non-negative. Callers copy the ids only then, so
// after a failure their own fields keep -1.
struct PoserTypes {
  dulo_int32 pose = -1;
  dulo_int32 relative_pose = -1;
  dulo_int32 velocity = -1;
  dulo_int32 relative_velocity = -1;
  int register_on(dulo_Connection *c) {
    pose = c->register_message_type("Poser Pose Request");
    relative_pose = c->register_message_type("Poser Relative Pose Request");
    velocity = c->register_message_type("Poser Velocity Request");
    relative_velocity = c->register_message_type("Poser Relative Velocity Request");
    return pose >= 0 && relative_pose >= 0 && velocity >= 0 && relative_velocity >= 0 ? 0 : -1;
  }
};

// Accepts only an exact length with a buffer. Otherwise two lines name the request kind and both
// lengths, e.g. a 55-byte pose gives "got 55, expected 56".
bool length_ok(const dulo_HANDLERPARAM &p, dulo_int32 expected, const char *what) {
  if (p.payload_len == expected && p.buffer != nullptr) return true;
  dulo_diagnostic("dulo_Poser_Server: %s message payload error\n", what);
  dulo_diagnostic("             (got %d, expected %d)\n", p.payload_len, expected);
  return false;
}

}  // namespace

// ---- payloads

dulo_int32 dulo_encode_poser_pose(char *buf, const dulo_float64 pos[3],
                                  const dulo_float64 quat[4]) {
  // Seven 8-byte values fill the 56 bytes: position x, y, z, then quaternion x, y, z, w. `buf`
  // must hold all 56 bytes, and the constant is returned rather than what the cursor advanced.
  char *cursor = buf;
  dulo_int32 left = dulo_POSER_POSE_LEN;
  for (int i = 0; i < 3; ++i) dulo_buffer(&cursor, &left, pos[i]);
  for (int i = 0; i < 4; ++i) dulo_buffer(&cursor, &left, quat[i]);
  return dulo_POSER_POSE_LEN;
}

dulo_int32 dulo_encode_poser_velocity(char *buf, const dulo_float64 vel[3],
                                      const dulo_float64 quat[4], dulo_float64 interval) {
  // Eight values, 64 bytes: the pose form with the interval last, at offset 56.
  char *cursor = buf;
  dulo_int32 left = dulo_POSER_VELOCITY_LEN;
  for (int i = 0; i < 3; ++i) dulo_buffer(&cursor, &left, vel[i]);
  for (int i = 0; i < 4; ++i) dulo_buffer(&cursor, &left, quat[i]);
  dulo_buffer(&cursor, &left, interval);
  return dulo_POSER_VELOCITY_LEN;
}

int dulo_decode_poser_pose(const char *buf, dulo_int32 len, dulo_float64 pos[3],
                           dulo_float64 quat[4]) {
  // The length is checked before reading because dulo_unbuffer is given no count of bytes left. On
  // failure the outputs are left untouched.
  if (buf == nullptr || len != dulo_POSER_POSE_LEN) return -1;
  const char *cursor = buf;
  for (int i = 0; i < 3; ++i) dulo_unbuffer(&cursor, &pos[i]);
  for (int i = 0; i < 4; ++i) dulo_unbuffer(&cursor, &quat[i]);
  return 0;
}

int dulo_decode_poser_velocity(const char *buf, dulo_int32 len, dulo_float64 vel[3],
                               dulo_float64 quat[4], dulo_float64 *interval) {
  if (buf == nullptr || len != dulo_POSER_VELOCITY_LEN) return -1;
  const char *cursor = buf;
  for (int i = 0; i < 3; ++i) dulo_unbuffer(&cursor, &vel[i]);
  for (int i = 0; i < 4; ++i) dulo_unbuffer(&cursor, &quat[i]);
  dulo_unbuffer(&cursor, interval);
  return 0;
}

// ---- the device base

dulo_Poser::dulo_Poser(const char *name, dulo_Connection *c) : dulo_BaseClass(name, c) {
  // Every limit starts at the extremes of double, so clamp leaves finite values alone until a
  // driver narrows a limit. The rotation limits are set here but not read in this file.
  for (int i = 0; i < 3; ++i) {
    position_min[i] = rotation_min[i] = velocity_min[i] = velocity_rotation_min[i] = -DBL_MAX;
    position_max[i] = rotation_max[i] = velocity_max[i] = velocity_rotation_max[i] = DBL_MAX;
  }
  // A poser has no state to report: a ping gets the pong alone.
  if (init() == 0) add_ping_reporter(nullptr, nullptr);
}

// Copies the four ids only when all four registered, so a failure leaves every request type at -1.
int dulo_Poser::register_types() {
  PoserTypes t;
  if (t.register_on(connection) != 0) return -1;
  position_request_type = t.pose;
  position_relative_request_type = t.relative_pose;
  velocity_request_type = t.velocity;
  velocity_relative_request_type = t.relative_velocity;
  return 0;
}

// Each axis is cut independently, with the lower bound tested first. A NaN fails both comparisons
// and passes through. Example with min -1 and max 1: 1.25 becomes 1, -3 becomes -1 and 0.5 stays.
void dulo_Poser::clamp(dulo_float64 v[3], const dulo_float64 min[3], const dulo_float64 max[3]) {
  for (int i = 0; i < 3; ++i) {
    if (v[i] < min[i]) {
      v[i] = min[i];
    } else if (v[i] > max[i]) {
      v[i] = max[i];
    }
  }
}

// ---- the server

dulo_Poser_Server::dulo_Poser_Server(const char *name, dulo_Connection *c) : dulo_Poser(name, c) {
  // Without a connection no handler is registered, so this server never sees a request.
  if (connection == nullptr) {
    dulo_diagnostic("dulo_Poser_Server: No connection\n");
    return;
  }
  // Because of ||, the relative handler is not tried when the absolute one fails, and one
  // diagnostic covers either failure.
  if (register_autodeleted_handler(position_request_type, handle_pose, this, sender_id) != 0 ||
      register_autodeleted_handler(position_relative_request_type, handle_relative_pose, this,
                                   sender_id) != 0) {
    dulo_diagnostic("dulo_Poser_Server: can't register position handler\n");
  }
  if (register_autodeleted_handler(velocity_request_type, handle_velocity, this, sender_id) != 0 ||
      register_autodeleted_handler(velocity_relative_request_type, handle_relative_velocity, this,
                                   sender_id) != 0) {
    dulo_diagnostic("dulo_Poser_Server: can't register velocity handler\n");
  }
}

#define DULO_POSER_HANDLER_PAIR(reg, unreg, HandlerType, list)        \
  int dulo_Poser_Server::reg(void *userdata, HandlerType handler) {   \
    return list.register_handler(userdata, handler);                  \
  }                                                                   \
  int dulo_Poser_Server::unreg(void *userdata, HandlerType handler) { \
    return list.unregister_handler(userdata, handler);                \
  }

// Absolute and relative requests keep separate lists, so a handler registered for one kind is not
// called for the other.
DULO_POSER_HANDLER_PAIR(register_change_handler, unregister_change_handler, dulo_POSERCHANGEHANDLER,
                        pose_handlers_)
DULO_POSER_HANDLER_PAIR(register_relative_change_handler, unregister_relative_change_handler,
                        dulo_POSERCHANGEHANDLER, relative_pose_handlers_)
DULO_POSER_HANDLER_PAIR(register_velocity_change_handler, unregister_velocity_change_handler,
                        dulo_POSERVELCHANGEHANDLER, velocity_handlers_)
DULO_POSER_HANDLER_PAIR(register_relative_velocity_change_handler,
                        unregister_relative_velocity_change_handler, dulo_POSERVELCHANGEHANDLER,
                        relative_velocity_handlers_)
#undef DULO_POSER_HANDLER_PAIR

void dulo_Poser_Server::call_pose_handlers(dulo_Callback_List<_dulo_POSERCB> &list) {
  // The record is copied after the handler has updated the fields, so callbacks see the clamped
  // position. report_time is the message's time, not the time the callback runs.
  _dulo_POSERCB info;
  info.report_time = pose_time;
  std::memcpy(info.position, pose_position, sizeof info.position);
  std::memcpy(info.orientation, pose_orientation, sizeof info.orientation);
  list.call_handlers(info);
}

void dulo_Poser_Server::call_velocity_handlers(dulo_Callback_List<_dulo_POSERVELCB> &list) {
  _dulo_POSERVELCB info;
  // pose_time is written by every handler, so this is the time of the last request of any kind.
  info.report_time = pose_time;
  std::memcpy(info.velocity, pose_velocity, sizeof info.velocity);
  std::memcpy(info.velocity_orientation, pose_velocity_orientation,
              sizeof info.velocity_orientation);
  info.velocity_dt = pose_velocity_dt;
  list.call_handlers(info);
}

// The length is checked before any field changes, so a refused request returns -1 and leaves the
// state as it was; that is why the decoder's result can be ignored. The orientation is stored as
// sent, without normalizing, and only the position is clamped.
int dulo_Poser_Server::handle_pose(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Poser_Server *>(userdata);
  if (!length_ok(p, dulo_POSER_POSE_LEN, "change")) return -1;
  self->pose_time = p.msg_time;
  dulo_decode_poser_pose(p.buffer, p.payload_len, self->pose_position, self->pose_orientation);
  clamp(self->pose_position, self->position_min, self->position_max);
  self->call_pose_handlers(self->pose_handlers_);
  return 0;
}

// The delta is added before clamping, so the sum is what gets limited: x 0.5 plus 0.75 is 1.25,
// cut to 1 with limits [-1, 1]. The turn is multiplied onto the stored orientation, and argument
// order matters because quaternion products do not commute. The result is then normalized so
// repeated turns keep unit length.
int dulo_Poser_Server::handle_relative_pose(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Poser_Server *>(userdata);
  if (!length_ok(p, dulo_POSER_POSE_LEN, "relative change")) return -1;
  dulo_float64 delta[3];
  dulo_float64 turn[4];
  dulo_decode_poser_pose(p.buffer, p.payload_len, delta, turn);
  self->pose_time = p.msg_time;
  for (int i = 0; i < 3; ++i) self->pose_position[i] += delta[i];
  clamp(self->pose_position, self->position_min, self->position_max);
  q_mult(self->pose_orientation, turn, self->pose_orientation);
  q_normalize(self->pose_orientation, self->pose_orientation);
  self->call_pose_handlers(self->relative_pose_handlers_);
  return 0;
}

// Replaces the velocity, its orientation and the interval. Only the velocity is clamped; neither
// the quaternion nor the interval is checked.
int dulo_Poser_Server::handle_velocity(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Poser_Server *>(userdata);
  if (!length_ok(p, dulo_POSER_VELOCITY_LEN, "velocity")) return -1;
  self->pose_time = p.msg_time;
  dulo_decode_poser_velocity(p.buffer, p.payload_len, self->pose_velocity,
                             self->pose_velocity_orientation, &self->pose_velocity_dt);
  clamp(self->pose_velocity, self->velocity_min, self->velocity_max);
  self->call_velocity_handlers(self->velocity_handlers_);
  return 0;
}

// The velocity adds and is clamped, and the orientation composes and normalizes as for poses, but
// the interval replaces the stored one. Example: (1, 2, 3) plus a delta (1, 2, 3) with interval
// 0.25 gives (2, 4, 6) and dt 0.25.
int dulo_Poser_Server::handle_relative_velocity(void *userdata, dulo_HANDLERPARAM p) {
  auto *self = static_cast<dulo_Poser_Server *>(userdata);
  if (!length_ok(p, dulo_POSER_VELOCITY_LEN, "relative velocity")) return -1;
  dulo_float64 delta[3];
  dulo_float64 turn[4];
  dulo_float64 interval;
  dulo_decode_poser_velocity(p.buffer, p.payload_len, delta, turn, &interval);
  self->pose_time = p.msg_time;
  for (int i = 0; i < 3; ++i) self->pose_velocity[i] += delta[i];
  clamp(self->pose_velocity, self->velocity_min, self->velocity_max);
  q_mult(self->pose_velocity_orientation, turn, self->pose_velocity_orientation);
  q_normalize(self->pose_velocity_orientation, self->pose_velocity_orientation);
  self->pose_velocity_dt = interval;
  self->call_velocity_handlers(self->relative_velocity_handlers_);
  return 0;
}

// ---- the client

dulo_Poser_Remote::dulo_Poser_Remote(const char *name, dulo_Connection *c)
    : dulo_BaseClass(name, c) {
  // The ping is arranged only when init succeeds.
  if (init() != 0) return;
  ping_on_connect();
}

// On failure the four ids stay -1, which send refuses.
int dulo_Poser_Remote::register_types() {
  PoserTypes t;
  if (t.register_on(connection) != 0) return -1;
  position_request_type_ = t.pose;
  position_relative_request_type_ = t.relative_pose;
  velocity_request_type_ = t.velocity;
  velocity_relative_request_type_ = t.relative_velocity;
  return 0;
}

// A negative type means the ids were never registered. A zero time is replaced by the current
// wall-clock time in this by-value copy, so the caller's value is unchanged. Only a pack failure
// prints a diagnostic; the early refusals are silent.
int dulo_Poser_Remote::send(dulo_int32 type, timeval time, const char *buf, dulo_int32 len) {
  if (connection == nullptr || type < 0) return -1;
  if (dulo_is_zero_time(time)) gettimeofday(&time, nullptr);
  if (connection->pack_message(static_cast<dulo_uint32>(len), time, type, sender_id, buf,
                               dulo_CONNECTION_RELIABLE) != 0) {
    dulo_diagnostic("dulo_Poser_Remote: cannot send a request to %s\n", device_name());
    return -1;
  }
  return 0;
}

int dulo_Poser_Remote::request_pose(timeval time, const dulo_float64 position[3],
                                    const dulo_float64 orientation[4]) {
  // Sized exactly for the form, so sizeof buf is the 56 bytes the encoder writes.
  char buf[dulo_POSER_POSE_LEN];
  dulo_encode_poser_pose(buf, position, orientation);
  return send(position_request_type_, time, buf, sizeof buf);
}

int dulo_Poser_Remote::request_pose_relative(timeval time, const dulo_float64 position_delta[3],
                                             const dulo_float64 orientation_delta[4]) {
  // The same bytes as an absolute request; only the type id tells the server to add them.
  char buf[dulo_POSER_POSE_LEN];
  dulo_encode_poser_pose(buf, position_delta, orientation_delta);
  return send(position_relative_request_type_, time, buf, sizeof buf);
}

int dulo_Poser_Remote::request_pose_velocity(timeval time, const dulo_float64 velocity[3],
                                             const dulo_float64 orientation_change[4],
                                             dulo_float64 interval) {
  char buf[dulo_POSER_VELOCITY_LEN];
  dulo_encode_poser_velocity(buf, velocity, orientation_change, interval);
  return send(velocity_request_type_, time, buf, sizeof buf);
}

int dulo_Poser_Remote::request_pose_velocity_relative(timeval time,
                                                      const dulo_float64 velocity_delta[3],
                                                      const dulo_float64 orientation_change[4],
                                                      dulo_float64 interval) {
  // The server replaces its interval with this one rather than adding it.
  char buf[dulo_POSER_VELOCITY_LEN];
  dulo_encode_poser_velocity(buf, velocity_delta, orientation_change, interval);
  return send(velocity_relative_request_type_, time, buf, sizeof buf);
}
