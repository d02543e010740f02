// Posers: devices that clients ask to take a pose (a plotter pen, a motion
// stage), with the device base, a server and the client.
//
// Requests (big-endian float64s, no header):
//   "Poser Pose Request", "Poser Relative Pose Request"
//       position x, y, z, orientation x, y, z, w                 56 bytes
//   "Poser Velocity Request", "Poser Relative Velocity Request"
//       velocity x, y, z, orientation change x, y, z, w, interval  64 bytes
// A relative request adds its position (velocity) to the current one and
// turns the current orientation by its orientation.
#ifndef DULO_CORE_POSER_H
#define DULO_CORE_POSER_H

#include <sys/time.h>

#include "core/base.h"
#include "core/callback_list.h"

const dulo_int32 dulo_POSER_POSE_LEN = 56;
const dulo_int32 dulo_POSER_VELOCITY_LEN = 64;

// Pure coders. The encoders return the length written; the decoders fail
// (-1) unless `len` is exactly the length of the form.
dulo_int32 dulo_encode_poser_pose(char *buf, const dulo_float64 pos[3], const dulo_float64 quat[4]);
dulo_int32 dulo_encode_poser_velocity(char *buf, const dulo_float64 vel[3],
                                      const dulo_float64 quat[4], dulo_float64 interval);
int dulo_decode_poser_pose(const char *buf, dulo_int32 len, dulo_float64 pos[3],
                           dulo_float64 quat[4]);
int dulo_decode_poser_velocity(const char *buf, dulo_int32 len, dulo_float64 vel[3],
                               dulo_float64 quat[4], dulo_float64 *interval);

// Client records of a poser server (the pose after the request was applied).
// The second name of each member is an alias.
struct _dulo_POSERCB {
  timeval report_time;
  // clang-format off
  union { dulo_float64 position[3]; dulo_float64 pos[3]; };
  union { dulo_float64 orientation[4]; dulo_float64 quat[4]; };
  // clang-format on
};
typedef void (*dulo_POSERCHANGEHANDLER)(void *userdata, const _dulo_POSERCB info);

struct _dulo_POSERVELCB {
  timeval report_time;
  // clang-format off
  union { dulo_float64 velocity[3]; dulo_float64 vel[3]; };
  union { dulo_float64 velocity_orientation[4]; dulo_float64 vel_quat[4]; };
  union { dulo_float64 velocity_dt; dulo_float64 vel_quat_dt; };
  // clang-format on
};
typedef void (*dulo_POSERVELCHANGEHANDLER)(void *userdata, const _dulo_POSERVELCB info);

// The device base: the last request and the limits. Drivers register their
// own handlers on the request types for sender_id. Limits start unbounded.
class dulo_Poser : public dulo_BaseClass {
 public:
  dulo_Poser(const char *name, dulo_Connection *c = nullptr);

  int register_types() override;

  // The last accepted request.
  timeval pose_time = {0, 0};
  dulo_float64 pose_position[3] = {0, 0, 0};
  dulo_float64 pose_orientation[4] = {0, 0, 0, 1};
  dulo_float64 pose_velocity[3] = {0, 0, 0};
  dulo_float64 pose_velocity_orientation[4] = {0, 0, 0, 1};
  dulo_float64 pose_velocity_dt = 1.0;

  // Limits (positions in metres, rotations in degrees; rotations stored for
  // drivers, not applied here).
  dulo_float64 position_min[3], position_max[3];
  dulo_float64 rotation_min[3], rotation_max[3];
  dulo_float64 velocity_min[3], velocity_max[3];
  dulo_float64 velocity_rotation_min[3], velocity_rotation_max[3];

  dulo_int32 position_request_type = -1;
  dulo_int32 position_relative_request_type = -1;
  dulo_int32 velocity_request_type = -1;
  dulo_int32 velocity_relative_request_type = -1;

 protected:
  // Each coordinate of v cut into [min, max].
  static void clamp(dulo_float64 v[3], const dulo_float64 min[3], const dulo_float64 max[3]);
};

// A poser that keeps the requested pose (clamped to the position and velocity
// limits) and hands it to handlers. A request of the wrong length is refused
// with two lines on stderr.
class dulo_Poser_Server : public dulo_Poser {
 public:
  dulo_Poser_Server(const char *name, dulo_Connection *c);

  int register_change_handler(void *userdata, dulo_POSERCHANGEHANDLER handler);
  int unregister_change_handler(void *userdata, dulo_POSERCHANGEHANDLER handler);
  int register_relative_change_handler(void *userdata, dulo_POSERCHANGEHANDLER handler);
  int unregister_relative_change_handler(void *userdata, dulo_POSERCHANGEHANDLER handler);
  int register_velocity_change_handler(void *userdata, dulo_POSERVELCHANGEHANDLER handler);
  int unregister_velocity_change_handler(void *userdata, dulo_POSERVELCHANGEHANDLER handler);
  int register_relative_velocity_change_handler(void *userdata, dulo_POSERVELCHANGEHANDLER handler);
  int unregister_relative_velocity_change_handler(void *userdata,
                                                  dulo_POSERVELCHANGEHANDLER handler);

  void mainloop() override { server_mainloop(); }

 private:
  static int handle_pose(void *userdata, dulo_HANDLERPARAM p);
  static int handle_relative_pose(void *userdata, dulo_HANDLERPARAM p);
  static int handle_velocity(void *userdata, dulo_HANDLERPARAM p);
  static int handle_relative_velocity(void *userdata, dulo_HANDLERPARAM p);
  void call_pose_handlers(dulo_Callback_List<_dulo_POSERCB> &list);
  void call_velocity_handlers(dulo_Callback_List<_dulo_POSERVELCB> &list);

  dulo_Callback_List<_dulo_POSERCB> pose_handlers_;
  dulo_Callback_List<_dulo_POSERCB> relative_pose_handlers_;
  dulo_Callback_List<_dulo_POSERVELCB> velocity_handlers_;
  dulo_Callback_List<_dulo_POSERVELCB> relative_velocity_handlers_;
};

// The client of a poser. Each request is stamped `time` (a zero time: now)
// and sent reliably. 0, or -1 without a connection or when packing fails.
class dulo_Poser_Remote : public dulo_BaseClass {
 public:
  dulo_Poser_Remote(const char *name, dulo_Connection *c = nullptr);

  int request_pose(timeval time, const dulo_float64 position[3], const dulo_float64 orientation[4]);
  int request_pose_relative(timeval time, const dulo_float64 position_delta[3],
                            const dulo_float64 orientation_delta[4]);
  int request_pose_velocity(timeval time, const dulo_float64 velocity[3],
                            const dulo_float64 orientation_change[4], dulo_float64 interval);
  int request_pose_velocity_relative(timeval time, const dulo_float64 velocity_delta[3],
                                     const dulo_float64 orientation_change[4],
                                     dulo_float64 interval);

  void mainloop() override { client_mainloop(); }
  int register_types() override;

 private:
  int send(dulo_int32 type, timeval time, const char *buf, dulo_int32 len);
  dulo_int32 position_request_type_ = -1;
  dulo_int32 position_relative_request_type_ = -1;
  dulo_int32 velocity_request_type_ = -1;
  dulo_int32 velocity_relative_request_type_ = -1;
};

#endif
