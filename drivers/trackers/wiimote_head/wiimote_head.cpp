/*
 * Turns a remote's analog readings into a head pose. handle_analog_update() stores the leading
 * infrared points and the accelerometer history and marks a report due. mainloop() runs the
 * remote's client, then calls update_pose() and report() when a report is due or the interval has
 * passed. update_pose() folds new gravity into gravity_transform_, builds a pose from exactly two
 * points and tilts it by gravity. It settles the LED order through flip_state_, retrying once with
 * the points swapped when up points down. The reset steps return pose, gravity and points to their
 * start values and make a report due.
 */
#include "drivers/trackers/wiimote_head/wiimote_head.h"

#include <sys/time.h>

#include <cmath>
#include <new>

#include "core/device_registry.h"
#include "foundation/diagnostics.h"
#include "foundation/pose.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Used when update_rate is 0: 60 reports a second.
const double kDefaultInterval = 1.0 / 60;

void identity_pose(q_xyz_quat_type *p) {
  q_vec_set(p->xyz, 0, 0, 0);
  const q_type identity = {0, 0, 0, 1};
  q_copy(p->quat, identity);
}

}  // namespace

dulo_Tracker_WiimoteHead::dulo_Tracker_WiimoteHead(const char *name, dulo_Connection *c,
                                                   const char *wiimote_device, float update_rate,
                                                   float led_spacing)
    : dulo_Tracker(name, c),
      report_interval_(update_rate != 0 ? 1.0 / update_rate : kDefaultInterval),
      led_spacing_(led_spacing) {
  identity_pose(&gravity_transform_);
  identity_pose(&head_pose_);
  for (q_vec_type &g : gravity_history_) q_vec_set(g, 0, 0, 1);
  gettimeofday(&report_time, nullptr);
  // A passive tracker never sets up the remote, the connection handler or reset(); mainloop()
  // returns after serving the connection.
  if (wiimote_device == nullptr || wiimote_device[0] == '\0') {
    dulo_diagnostic(
        "dulo_Tracker_WiimoteHead: Can't start without a valid specified Wiimote device!\n");
    passive_ = true;
    return;
  }
  setup_wiimote(wiimote_device);
  // Without a connection there is no new-client handler, so reports come only from readings,
  // resets and the interval.
  if (c != nullptr) {
    register_autodeleted_handler(c->register_message_type(dulo_got_connection),
                                 handle_connection, this);
  }
  // Runs before the start pose is set below, since reset() puts the pose at the origin; the report
  // it makes due sends the start pose on the first pass.
  reset();
  // The start pose: one unit in front of the camera.
  head_pose_.xyz[2] = 1.0;
  convert_pose_to_tracker();
}

dulo_Tracker_WiimoteHead::~dulo_Tracker_WiimoteHead() {
  if (dulo_Analog_Remote *r = wiimote_.get()) r->unregister_change_handler(this, handle_analog_update);
}

void dulo_Tracker_WiimoteHead::setup_wiimote(const char *wiimote_device) {
  // A failure is reported by open(); a client whose connection failed is
  // kept, it just never delivers.
  wiimote_.open("dulo_Tracker_WiimoteHead", "Analog", wiimote_device, device_name(), connection);
  dulo_Analog_Remote *r = wiimote_.get();
  if (r == nullptr) return;
  if (r->register_change_handler(this, handle_analog_update) == -1) {
    dulo_diagnostic("dulo_Tracker_WiimoteHead: Can't setup change handler on Analog %s\n",
                    wiimote_device);
  }
}

void dulo_Tracker_WiimoteHead::handle_analog_update(void *userdata, const _dulo_ANALOGCB info) {
  auto *me = static_cast<dulo_Tracker_WiimoteHead *>(userdata);
  // Points: the leading present ones. A reading without point 1 keeps the
  // points of the one before.
  dulo_WiimotePoint points[kWiimotePoints];
  const int count = dulo_wiimote_leading_points(info.values, info.channel_count, points);
  // A reading with no leading points keeps points_ and blob_count_ as they were, yet still makes a
  // report due.
  if (count > 0) {
    for (int i = 0; i < count; ++i) me->points_[i] = points[i];
    me->blob_count_ = count;
  }
  me->report_pending_ = true;

  // Gravity: a new accelerometer vector moves the history on, unless the
  // one before was not folded in yet (then it is replaced). A reading too
  // short for it or with a value that is not a finite number is none.
  const int a = kWiimoteAccelChannel;
  // All of a, a + 1 and a + 2 must exist, so channel_count must exceed a + 2.
  if (a + 2 < info.channel_count && std::isfinite(info.values[a]) &&
      std::isfinite(info.values[a + 1]) && std::isfinite(info.values[a + 2])) {
    q_vec_type &newest = me->gravity_history_[2];
    // An unchanged vector is ignored. Otherwise, take a history [h0, h1, h2] and a new vector v.
    // With nothing pending it becomes [h1, h2, v]. With a vector already pending it becomes [h0,
    // h1, v]: the unfolded vector is overwritten, not shifted in.
    if (info.values[a] != newest[0] || info.values[a + 1] != newest[1] ||
        info.values[a + 2] != newest[2]) {
      if (!me->gravity_pending_) {
        q_vec_copy(me->gravity_history_[0], me->gravity_history_[1]);
        q_vec_copy(me->gravity_history_[1], newest);
      }
      q_vec_set(newest, info.values[a], info.values[a + 1], info.values[a + 2]);
      me->gravity_pending_ = true;
    }
  }
  me->report_time = info.report_time;
}

int dulo_Tracker_WiimoteHead::handle_connection(void *userdata, dulo_HANDLERPARAM) {
  static_cast<dulo_Tracker_WiimoteHead *>(userdata)->report_pending_ = true;
  return 0;
}

bool dulo_Tracker_WiimoteHead::should_report(double elapsed) const {
  return report_pending_ || elapsed >= report_interval_;
}

void dulo_Tracker_WiimoteHead::mainloop() {
  server_mainloop();
  if (passive_) return;
  wiimote_.mainloop();
  const double elapsed = dulo_TimevalDurationSeconds(dulo_deadline_now(), last_report_time_);
  if (should_report(elapsed)) {
    update_pose();
    report();
  }
}

bool dulo_Tracker_WiimoteHead::have_gravity() const {
  const q_vec_type &g = gravity_history_[2];
  // (0, 1, 0) is what a remote reports before its accelerometer is read.
  return !(g[0] == 0 && g[1] == 1 && g[2] == 0);
}

bool dulo_Tracker_WiimoteHead::update_2_LED_pose(q_xyz_quat_type *pose) {
  two_point_pose_valid_ = false;
  if (blob_count_ != 2) {
    flip_state_ = 2;
    return false;
  }
  // flip_state_ 1 swaps the points; 0 and 2 use them in delivered order.
  const dulo_WiimotePoint &a = flip_state_ == 1 ? points_[1] : points_[0];
  const dulo_WiimotePoint &b = flip_state_ == 1 ? points_[0] : points_[1];
  if (!dulo_wiimote_two_point_pose(a, b, led_spacing_, pose)) {
    // Points on top of each other are no pair.
    flip_state_ = 2;
    return false;
  }
  two_point_pose_valid_ = true;
  return true;
}

void dulo_Tracker_WiimoteHead::update_pose() {
  // Gravity is folded in once per new vector. When no rotation comes out, the previous
  // gravity_transform_ stays, but the vector still counts as used.
  if (gravity_pending_ && have_gravity()) {
    if (dulo_wiimote_gravity_rotation(gravity_history_, gravity_transform_.quat)) {
      q_vec_set(gravity_transform_.xyz, 0, 0, 0);
    }
    gravity_pending_ = false;
  }
  q_xyz_quat_type pose;
  if (!update_2_LED_pose(&pose)) return;  // the pose stays where it was
  if (have_gravity()) {
    q_xyz_quat_compose(&head_pose_, &pose, &gravity_transform_);
  } else {
    head_pose_ = pose;
  }
  // Only an undecided order is checked. A chosen 0 or 1 holds until a reading without a usable
  // pair sets it back to 2.
  if (flip_state_ == 2) {
    // The remote is held (or worn) upright: a pose whose up points down
    // took the LEDs in the wrong order.
    q_vec_type up;
    const q_vec_type y = {0, 1, 0};
    q_xform(up, head_pose_.quat, y);
    // The retry runs with flip_state_ 1 and converts the swapped pose itself, so this returns. If
    // the swapped pair fails, flip_state_ is back at 2 and the first pose is converted below.
    if (up[1] < 0) {
      flip_state_ = 1;
      update_pose();
      if (flip_state_ == 1) return;
    } else {
      flip_state_ = 0;
    }
  }
  convert_pose_to_tracker();
}

void dulo_Tracker_WiimoteHead::convert_pose_to_tracker() {
  q_vec_copy(position, head_pose_.xyz);
  q_copy(orientation, head_pose_.quat);
}

void dulo_Tracker_WiimoteHead::report() {
  sensor_index = 0;
  if (connection != nullptr) {
    // The send time is recorded even when writing fails, so a failed report is not retried until
    // another report is due.
    if (send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
      dulo_diagnostic("dulo_Tracker_WiimoteHead: cannot write message: tossing\n");
    }
  } else {
    dulo_diagnostic("dulo_Tracker_WiimoteHead: No valid connection\n");
  }
  last_report_time_ = dulo_deadline_now();
  report_pending_ = false;
}

void dulo_Tracker_WiimoteHead::reset() {
  reset_gravity();
  reset_pose();
  reset_points();
}

void dulo_Tracker_WiimoteHead::reset_gravity() {
  identity_pose(&gravity_transform_);
  for (q_vec_type &g : gravity_history_) q_vec_set(g, 0, 0, 1);
  // Marks gravity due, so the next update_pose() rebuilds gravity_transform_ from the reset
  // history.
  gravity_pending_ = true;
}

void dulo_Tracker_WiimoteHead::reset_pose() {
  identity_pose(&head_pose_);
  // Restarts the interval from now; report_pending_ still sends the reset pose on the next pass.
  last_report_time_ = dulo_deadline_now();
  flip_state_ = 2;
  two_point_pose_valid_ = false;
  report_pending_ = true;
  convert_pose_to_tracker();
}

void dulo_Tracker_WiimoteHead::reset_points() {
  for (dulo_WiimotePoint &p : points_) p = dulo_WiimotePoint();
  blob_count_ = 0;
  flip_state_ = 2;
  two_point_pose_valid_ = false;
}

// ---- configuration

namespace {

dulo_DeviceRegistration registration(
    "dulo_Tracker_WiimoteHead",
    {dulo_arg_text("wiimote_device"), dulo_arg_double("update_rate"),
     dulo_arg_double("led_spacing")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const double rate = a.real("update_rate");
      // Written this way so a NaN rate is rejected too; a rate of 0 passes and means the default
      // interval.
      if (!(rate >= 0)) {
        dulo_diagnostic("dulo_Tracker_WiimoteHead: update_rate %g is negative\n", rate);
        return nullptr;
      }
      // With nothrow, a failed allocation returns null, the same as a rejected rate.
      return new (std::nothrow) dulo_Tracker_WiimoteHead(
          a.name(), c, a.text("wiimote_device"), static_cast<float>(rate),
          static_cast<float>(a.real("led_spacing")));
    });

}  // namespace
