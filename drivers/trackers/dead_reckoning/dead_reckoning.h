// A tracker that predicts poses ahead of time: it listens to another tracker
// and re-publishes each pose `prediction_time` seconds into the future. The
// position passes unchanged; the orientation is carried forward at the
// sensor's rate of rotation, taken from the listened tracker's velocity
// reports or, when enabled, estimated from two successive poses.
//
// Configuration line:
//   dulo_Tracker_DeadReckoning_Rotation <name> <listen_tracker_name> <sensors>
//       <prediction_time> <estimate_velocity 0|1>
// A listened name beginning with "*" is a device of this server's own
// connection ("*Tracker0"); any other ("Tracker0@host") gets a client
// connection of its own, which this device services from its mainloop.
#ifndef DULO_DRIVERS_TRACKERS_DEAD_RECKONING_DEAD_RECKONING_H
#define DULO_DRIVERS_TRACKERS_DEAD_RECKONING_DEAD_RECKONING_H

#include <sys/time.h>

#include <vector>

#include "foundation/quat.h"
#include "core/tracker.h"
#include "drivers/listened_device.h"

// Carries `orientation` forward by `prediction_time` seconds at a rate of
// `rotation_amount` (applied on the left) per `rotation_interval` seconds:
// whole intervals apply the full rotation, the remainder a slerp from the
// identity toward it, so a prediction time of exactly one interval applies
// `rotation_amount` once. An interval that is not a positive finite number,
// or a prediction that would take more than 2^53 intervals, leaves the
// orientation unrotated. A zero `rotation_amount` counts as the identity.
// Takes time logarithmic in the number of intervals.
void dulo_predict_orientation(q_type out, const q_type orientation, const q_type rotation_amount,
                              double rotation_interval, double prediction_time);

// `t` moved by `seconds` (negative moves back): whole seconds truncated,
// microseconds = fraction x 1 000 000 truncated. Offsets beyond +-1e9 s are
// cut to that.
timeval dulo_offset_time(const timeval &t, double seconds);

class dulo_Tracker_DeadReckoning_Rotation : public dulo_Tracker_Server {
 public:
  // `sensors` sensors (the tracker base keeps 1 ... 1024); prediction_time in
  // seconds. Never fails outright: a listened tracker that cannot be opened
  // is reported on stderr and nothing is ever predicted.
  dulo_Tracker_DeadReckoning_Rotation(const char *name, dulo_Connection *c,
                                      const char *listen_tracker_name, int sensors,
                                      double prediction_time, bool estimate_velocity);
  ~dulo_Tracker_DeadReckoning_Rotation() override;

  // server_mainloop(), then the listened client's mainloop when it has a
  // connection of its own.
  void mainloop() override;

  // Reports the prediction for `sensor` from its last pose and rate. Nothing
  // is sent before the sensor's first pose.
  void sendNewPrediction(dulo_int32 sensor);

  // Runs the predictor against a local tracker on an in-process connection.
  // 0 on success; 1 ... 5 for the step that failed, 100 when out of memory.
  static int test();

  static void handle_tracker_report(void *userdata, const _dulo_TRACKERCB info);
  static void handle_tracker_velocity_report(void *userdata, const _dulo_TRACKERVELCB info);

 private:
  struct RotationState {
    bool velocity_received = false;
    q_type rotation_amount = {0, 0, 0, 1};
    double rotation_interval = 1.0;  // seconds
    q_vec_type last_position = {0, 0, 0};
    q_type last_orientation = {0, 0, 0, 0};
    timeval last_report_time = {0, 0};  // zero: nothing received yet
  };

  // Sends a warning about a sensor this device does not have.
  void warn_sensor(const char *prefix, dulo_int32 sensor);

  double prediction_time;
  bool estimate_velocity;
  // The number of sensors is the tracker base's sensor_count.
  dulo_ListenedDevice<dulo_Tracker_Remote> listen_tracker;
  std::vector<RotationState> states;  // one per sensor
};

#endif
