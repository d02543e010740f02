// Trackers: the device base of every position tracker, two small servers, and
// the client. The messages' wire forms, their encoders and decoders and the
// client records are in core/tracker_wire.h; one line of the configuration
// file is read by core/tracker_config.h.
#ifndef DULO_CORE_TRACKER_H
#define DULO_CORE_TRACKER_H

#include <sys/time.h>

#include <vector>

#include "core/base.h"
#include "core/callback_list.h"
#include "core/tracker_wire.h"

// "Every sensor" for the clients' handler registrations.
const int dulo_ALL_SENSORS = -1;

// Handlers of the client records.
typedef void (*dulo_TRACKERCHANGEHANDLER)(void *userdata, const _dulo_TRACKERCB info);
typedef void (*dulo_TRACKERVELCHANGEHANDLER)(void *userdata, const _dulo_TRACKERVELCB info);
typedef void (*dulo_TRACKERACCCHANGEHANDLER)(void *userdata, const _dulo_TRACKERACCCB info);
typedef void (*dulo_TRACKERTRACKER2ROOMCHANGEHANDLER)(void *userdata,
                                                      const _dulo_TRACKERTRACKER2ROOMCB info);
typedef void (*dulo_TRACKERUNIT2SENSORCHANGEHANDLER)(void *userdata,
                                                     const _dulo_TRACKERUNIT2SENSORCB info);
typedef void (*dulo_TRACKERWORKSPACECHANGEHANDLER)(void *userdata,
                                                   const _dulo_TRACKERWORKSPACECB info);

// The device base of a tracker. A driver fills the members of one sensor
// (sensor_index, position, orientation, report_time, ...) and sends them with
// the encode_*_to functions and pack_message, or with send_report().
//
// The optional configuration file holds lines of
//   tracker2room x y z qx qy qz qw
//   unit2sensor <sensor> x y z qx qy qz qw
//   workspace minx miny minz maxx maxy maxz
// ('#' starts a comment); a file that cannot be read or a bad line is
// reported on stderr and the defaults stay (identity, a 2 m cube).
//
// On a client's ping the tracker reports, besides tracker-to-room and the
// workspace, the last pose encoded for each sensor.
class dulo_Tracker : public dulo_BaseClass {
 public:
  dulo_Tracker(const char *name, dulo_Connection *c = nullptr,
               const char *tracker_cfg_file_name = nullptr);
  ~dulo_Tracker() override;

  int register_types() override;

  // Each writes the wire form of one report into `buf` (at least
  // dulo_TRACKER_MAX_PAYLOAD bytes) and returns its length. encode_to also
  // remembers the pose for answering pings.
  virtual int encode_to(char *buf);
  virtual int encode_vel_to(char *buf);
  virtual int encode_acc_to(char *buf);
  virtual int encode_tracker2room_to(char *buf);
  virtual int encode_unit2sensor_to(char *buf);
  virtual int encode_workspace_to(char *buf);

  // Packs the pose (velocity, acceleration) of sensor_index, stamped with
  // report_time. 0, or -1 without a connection or when packing fails.
  // send_report is virtual: a driver whose record is more than one pose
  // overrides it, and the serial tracker base's loop calls the override.
  virtual int send_report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  int send_vel_report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  int send_acc_report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);

  // Answer to a ping: tracker-to-room, the workspace, the configured
  // unit-to-sensor transforms and the last pose of every sensor reported so
  // far. Drivers with more state may override it.
  virtual void report_latest_poses(dulo_uint32 class_of_service);

  // The current report.
  dulo_int32 sensor_index = 0;
  dulo_float64 position[3] = {0, 0, 0};
  dulo_float64 orientation[4] = {0, 0, 0, 1};
  dulo_float64 velocity[3] = {0, 0, 0};
  // clang-format off
  union { dulo_float64 velocity_orientation[4] = {0, 0, 0, 1}; dulo_float64 vel_quat[4]; };
  union { dulo_float64 velocity_dt = 1.0; dulo_float64 vel_quat_dt; };
  // clang-format on
  dulo_float64 acceleration[3] = {0, 0, 0};
  // clang-format off
  union { dulo_float64 acceleration_orientation[4] = {0, 0, 0, 1}; dulo_float64 acc_quat[4]; };
  union { dulo_float64 acceleration_dt = 1.0; dulo_float64 acc_quat_dt; };
  // clang-format on
  timeval report_time = {0, 0};
  dulo_int32 sensor_count = 1;

  // Room and sensor transforms, workspace.
  dulo_float64 tracker2room[3] = {0, 0, 0};
  dulo_float64 tracker2room_quat[4] = {0, 0, 0, 1};
  dulo_float64 unit2sensor[3] = {0, 0, 0};  // of sensor_index
  dulo_float64 unit2sensor_quat[4] = {0, 0, 0, 1};
  dulo_float64 workspace_min[3] = {-1, -1, -1};
  dulo_float64 workspace_max[3] = {1, 1, 1};

  // Message type ids.
  dulo_int32 position_message_type = -1;
  dulo_int32 velocity_message_type = -1;
  // clang-format off
  union { dulo_int32 acceleration_message_type = -1; dulo_int32 accel_message_type; };
  // clang-format on
  dulo_int32 tracker2room_message_type = -1;
  dulo_int32 unit2sensor_message_type = -1;
  dulo_int32 workspace_message_type = -1;

 private:
  struct SensorPose {
    bool valid;
    timeval time;
    dulo_float64 position[3];
    dulo_float64 orientation[4];
  };
  static void ping_report(void *userdata);
  void read_configuration(const char *file_name);
  int pack(int len, dulo_int32 type, const char *buf, dulo_uint32 class_of_service);

  std::vector<SensorPose> latest_;  // by sensor, grown as sensors appear
  std::vector<SensorPose> configured_unit2sensor_;
};

// A tracker whose poses the program sets through calls.
class dulo_Tracker_Server : public dulo_Tracker {
 public:
  dulo_Tracker_Server(const char *name, dulo_Connection *c, int sensors = 1);

  // Each sets the members of `sensor` and sends one report, stamped `time`
  // (a zero time: now). 0, or -1 for a sensor outside 0 .. sensors - 1 or
  // when the report cannot be sent.
  int report_pose(int sensor, timeval time, const dulo_float64 pos[3], const dulo_float64 quat[4],
                  dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  int report_pose_velocity(int sensor, timeval time, const dulo_float64 vel[3],
                           const dulo_float64 quat[4], dulo_float64 interval,
                           dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  int report_pose_acceleration(int sensor, timeval time, const dulo_float64 acc[3],
                               const dulo_float64 quat[4], dulo_float64 interval,
                               dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);

  void mainloop() override { server_mainloop(); }
};

// A test tracker: `rate` times a second it reports, for every sensor, the
// pose at the origin with no rotation, a zero velocity and a zero
// acceleration. A rate of 0 or below never reports.
class dulo_Tracker_NULL : public dulo_Tracker {
 public:
  dulo_Tracker_NULL(const char *name, dulo_Connection *c, int sensors = 1, double rate = 1.0);
  void mainloop() override;

 private:
  double rate_;
  timeval next_report_ = {0, 0};
};

// The client of a tracker.
class dulo_Tracker_Remote : public dulo_BaseClass {
 public:
  // A null connection opens one from the name ("Tracker0@host").
  dulo_Tracker_Remote(const char *name, dulo_Connection *c = nullptr);

  // Handlers for the reports of one sensor or of all (dulo_ALL_SENSORS).
  // 0, or -1 for a null handler, a sensor outside -1 .. 1023, or no memory.
  int register_change_handler(void *userdata, dulo_TRACKERCHANGEHANDLER handler,
                              int sensor = dulo_ALL_SENSORS);
  int unregister_change_handler(void *userdata, dulo_TRACKERCHANGEHANDLER handler,
                                int sensor = dulo_ALL_SENSORS);
  int register_change_handler(void *userdata, dulo_TRACKERVELCHANGEHANDLER handler,
                              int sensor = dulo_ALL_SENSORS);
  int unregister_change_handler(void *userdata, dulo_TRACKERVELCHANGEHANDLER handler,
                                int sensor = dulo_ALL_SENSORS);
  int register_change_handler(void *userdata, dulo_TRACKERACCCHANGEHANDLER handler,
                              int sensor = dulo_ALL_SENSORS);
  int unregister_change_handler(void *userdata, dulo_TRACKERACCCHANGEHANDLER handler,
                                int sensor = dulo_ALL_SENSORS);
  int register_change_handler(void *userdata, dulo_TRACKERUNIT2SENSORCHANGEHANDLER handler,
                              int sensor = dulo_ALL_SENSORS);
  int unregister_change_handler(void *userdata, dulo_TRACKERUNIT2SENSORCHANGEHANDLER handler,
                                int sensor = dulo_ALL_SENSORS);
  int register_change_handler(void *userdata, dulo_TRACKERTRACKER2ROOMCHANGEHANDLER handler);
  int unregister_change_handler(void *userdata, dulo_TRACKERTRACKER2ROOMCHANGEHANDLER handler);
  int register_change_handler(void *userdata, dulo_TRACKERWORKSPACECHANGEHANDLER handler);
  int unregister_change_handler(void *userdata, dulo_TRACKERWORKSPACECHANGEHANDLER handler);

  void mainloop() override { client_mainloop(); }
  int register_types() override { return types_.register_on(connection); }

 private:
  static int handle_pos(void *userdata, dulo_HANDLERPARAM p);
  static int handle_vel(void *userdata, dulo_HANDLERPARAM p);
  static int handle_acc(void *userdata, dulo_HANDLERPARAM p);
  static int handle_tracker2room(void *userdata, dulo_HANDLERPARAM p);
  static int handle_unit2sensor(void *userdata, dulo_HANDLERPARAM p);
  static int handle_workspace(void *userdata, dulo_HANDLERPARAM p);
  void malformed(const char *what, dulo_int32 len);
  static bool sensor_ok(int sensor);

  dulo_Tracker_Types types_;
  dulo_Callback_List<_dulo_TRACKERCB> pos_handlers_;
  dulo_Callback_List<_dulo_TRACKERVELCB> vel_handlers_;
  dulo_Callback_List<_dulo_TRACKERACCCB> acc_handlers_;
  dulo_Callback_List<_dulo_TRACKERTRACKER2ROOMCB> tracker2room_handlers_;
  dulo_Callback_List<_dulo_TRACKERUNIT2SENSORCB> unit2sensor_handlers_;
  dulo_Callback_List<_dulo_TRACKERWORKSPACECB> workspace_handlers_;
  bool warned_malformed_ = false;
};

#endif
