// Head tracking with a Wii remote: the remote's infrared camera sees two
// LEDs a known distance apart (worn on the head, or beside the screen with
// the remote worn), and their distance, midpoint and slant in the image give
// a pose. The remote is another device's business: some server publishes
// its accelerometer and camera readings as an analog device (channel layout
// in wiimote_head_pose.h); this tracker is a client of that device, turns
// each reading with exactly two points into a pose, tilts it by the measured
// gravity and reports it as sensor 0.
//
// Reports go out on the first pass after each reading, each new client and
// each reset, and at least once every report interval (1 / update_rate; 1/60 s
// for a rate of 0), repeating the last pose. A reading without exactly two
// points leaves the pose where it was.
//
// Configuration line:
//   dulo_Tracker_WiimoteHead <name> <wiimote_device> <update_rate> <led_spacing>
// The device: "*Name" on this server's connection, "Name@host" on a
// connection of its own. The position comes out in the unit of led_spacing.
#ifndef DULO_DRIVERS_TRACKERS_WIIMOTE_HEAD_WIIMOTE_HEAD_H
#define DULO_DRIVERS_TRACKERS_WIIMOTE_HEAD_WIIMOTE_HEAD_H

#include <sys/time.h>

#include "core/analog.h"
#include "core/tracker.h"
#include "drivers/listened_device.h"
#include "drivers/trackers/wiimote_head/wiimote_head_pose.h"
#include "foundation/quat.h"

class dulo_Tracker_WiimoteHead : public dulo_Tracker {
 public:
  // A null or empty `wiimote_device` is reported and leaves the tracker
  // passive: it serves its connection and nothing more.
  dulo_Tracker_WiimoteHead(const char *name, dulo_Connection *c, const char *wiimote_device,
                           float update_rate, float led_spacing);
  ~dulo_Tracker_WiimoteHead() override;

  void mainloop() override;
  // Forgets gravity, pose and points: the pose returns to the origin with
  // the identity rotation, and a report is due.
  virtual void reset();

  // The pose from the last reading (when it had two points), and the report.
  void update_pose();
  void report();

  bool passive() const { return passive_; }
  // 0 points in delivered order, 1 swapped, 2 not decided yet.
  int flip_state() const { return flip_state_; }
  int blob_count() const { return blob_count_; }
  bool two_point_pose_valid() const { return two_point_pose_valid_; }

  static void handle_analog_update(void *userdata, const _dulo_ANALOGCB info);
  static int handle_connection(void *userdata, dulo_HANDLERPARAM p);

 private:
  void setup_wiimote(const char *wiimote_device);
  void reset_gravity();
  void reset_pose();
  void reset_points();
  bool should_report(double elapsed) const;
  bool have_gravity() const;
  // Computes the pose from the points into `pose`; false (and flip state
  // undecided) without a usable pair.
  bool update_2_LED_pose(q_xyz_quat_type *pose);
  void convert_pose_to_tracker();

  bool passive_ = false;
  double report_interval_;
  double led_spacing_;
  int flip_state_ = 2;
  timeval last_report_time_ = {0, 0};  // on the deadline clock
  dulo_WiimotePoint points_[kWiimotePoints];
  int blob_count_ = 0;
  dulo_ListenedDevice<dulo_Analog_Remote> wiimote_;
  q_xyz_quat_type gravity_transform_;
  q_xyz_quat_type head_pose_;
  bool two_point_pose_valid_ = false;
  bool report_pending_ = false;
  bool gravity_pending_ = true;
  q_vec_type gravity_history_[3];  // oldest, middle, newest
  dulo_Connection *own_connection_ = nullptr;
  dulo_int32 got_connection_type_ = -1;
};

#endif
