/*
 * Smooths another tracker's poses and re-publishes them under this device's name. The constructor
 * sizes the per-sensor position filters, orientation filters and last report times to `channels`,
 * then opens the listened tracker and registers handle_tracker_update for all its sensors.
 * mainloop runs the listened client, whose callbacks filter each pose and send it at once, and
 * then the server loop. The destructor removes the same handler registration that the constructor
 * made.
 */
#include "drivers/trackers/one_euro/one_euro.h"

#include <sys/time.h>

#include <cmath>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

dulo_Tracker_FilterOneEuro::dulo_Tracker_FilterOneEuro(
    const char *name, dulo_Connection *c, const char *listen_tracker_name, unsigned channels_in,
    double vec_min_cutoff, double vec_beta, double vec_derivative_cutoff, double quat_min_cutoff,
    double quat_beta, double quat_derivative_cutoff)
    : dulo_Tracker(name, c), channels(channels_in) {
  gettimeofday(&report_time, nullptr);
  // Reported sensor numbers match the filtered ones: 0 ... channels - 1.
  sensor_count = static_cast<dulo_int32>(channels);
  position_filters.assign(channels,
                          dulo_OneEuroVectorFilter(vec_min_cutoff, vec_beta, vec_derivative_cutoff));
  orientation_filters.assign(
      channels, dulo_OneEuroQuatFilter(quat_min_cutoff, quat_beta, quat_derivative_cutoff));
  // A zero start time gives each sensor's first report a very large dt, but the first value passes
  // through the filters unchanged, so that dt does not shape the output.
  last_report_time.assign(channels, timeval{0, 0});
  // A failure is reported by open(); the device then never reports.
  listen_tracker.open("dulo_Tracker_FilterOneEuro", "tracker", listen_tracker_name, device_name(),
                      c);
  if (dulo_Tracker_Remote *t = listen_tracker.get()) {
    t->register_change_handler(this, handle_tracker_update, dulo_ALL_SENSORS);
  }
}

dulo_Tracker_FilterOneEuro::~dulo_Tracker_FilterOneEuro() {
  // The arguments match the constructor's registration exactly, so the remote stops calling into
  // this object once it is destroyed.
  if (dulo_Tracker_Remote *t = listen_tracker.get()) {
    t->unregister_change_handler(this, handle_tracker_update, dulo_ALL_SENSORS);
  }
}

void dulo_Tracker_FilterOneEuro::mainloop() {
  listen_tracker.mainloop();
  server_mainloop();
}

void dulo_Tracker_FilterOneEuro::handle_tracker_update(void *userdata,
                                                       const _dulo_TRACKERCB info) {
  auto *me = static_cast<dulo_Tracker_FilterOneEuro *>(userdata);
  // The negative check comes before the unsigned cast, so a negative index cannot wrap into range.
  // Both -1 and channels itself are ignored.
  if (info.sensor_index < 0 || static_cast<unsigned>(info.sensor_index) >= me->channels) return;
  const size_t s = static_cast<size_t>(info.sensor_index);

  // The interval is measured per sensor, so sensors reporting in turn do not shorten each other's
  // dt. For example, reports at 10.0 s and 10.1 s give dt 0.1.
  double dt = dulo_TimevalDurationSeconds(info.report_time, me->last_report_time[s]);
  // A repeated time stamp (dt 0), an out-of-order one (negative) or a NaN all fall back to one
  // second, because the filters refuse any dt that is not positive.
  if (!(dt > 0)) dt = 1.0;

  // A pose with a non-finite value is dropped whole, before either filter
  // takes a step.
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(info.position[i])) return;
  }
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(info.orientation[i])) return;
  }
  q_vec_type position_in;
  q_vec_copy(position_in, info.position);
  // The returned pointer is valid only until this filter's next call. It is copied out further
  // down, before anything else filters.
  const double *p = me->position_filters[s].filter(dt, position_in);
  if (p == nullptr) return;
  q_type orientation_in;
  q_copy(orientation_in, info.orientation);
  const double *q = me->orientation_filters[s].filter(dt, orientation_in);
  if (q == nullptr) return;

  q_vec_copy(me->position, p);
  // Normalising keeps the reported orientation a unit quaternion, even if the slerp output has
  // drifted slightly in length.
  q_normalize(me->orientation, q);
  me->report_time = info.report_time;
  me->sensor_index = info.sensor_index;
  // The time advances only after both filters have accepted the pose, so a dropped pose does not
  // shorten the next dt.
  me->last_report_time[s] = info.report_time;

  // With no connection the filter state still advances, but nothing is sent.
  if (me->connection != nullptr && me->send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
    dulo_diagnostic("dulo_Tracker_FilterOneEuro: cannot write message: tossing\n");
  }
}

// ---- configuration

namespace {

// `channels` is limited to 1 ... dulo_TRACKER_MAX_SENSORS. With nothrow new, a failed allocation
// yields null rather than an exception.
dulo_DeviceRegistration registration(
    "dulo_Tracker_FilterOneEuro",
    {dulo_arg_text("listen_tracker_name"), dulo_arg_int("channels", 1, dulo_TRACKER_MAX_SENSORS),
     dulo_arg_double("vec_min_cutoff"), dulo_arg_double("vec_beta"),
     dulo_arg_double("vec_derivative_cutoff"), dulo_arg_double("quat_min_cutoff"),
     dulo_arg_double("quat_beta"), dulo_arg_double("quat_derivative_cutoff")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow) dulo_Tracker_FilterOneEuro(
          a.name(), c, a.text("listen_tracker_name"),
          static_cast<unsigned>(a.integer("channels")), a.real("vec_min_cutoff"),
          a.real("vec_beta"), a.real("vec_derivative_cutoff"), a.real("quat_min_cutoff"),
          a.real("quat_beta"), a.real("quat_derivative_cutoff"));
    });

}  // namespace
