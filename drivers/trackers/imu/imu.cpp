/*
 * Provides two devices that read other devices' analog channels. A magnetometer widens per-axis
 * extremes from each reading and republishes the calibrated direction. A combiner tracker keeps
 * acceleration, rotation and magnetometer vectors that its handlers update, and steps an
 * orientation filter on every mainloop pass. setup_vector checks the channels, stores the
 * parameters, opens the named source and registers a handler; teardown_vector unregisters that
 * same handler and userdata pair. The registrations at the end build each device with no inputs
 * from its configuration line; later set-up lines then bind the inputs.
 */
#include "drivers/trackers/imu/imu.h"

#include <sys/time.h>

#include <algorithm>
#include <new>

#include "core/device_registry.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

// Wall-clock time, used only for report time stamps; intervals use the deadline clock.
timeval wall_now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// A rate of 0 gives one second; a rate of 50 gives 1.0f / 50, about 0.02 s, computed in float and
// then widened.
double interval_of(float update_rate) {
  return update_rate != 0 ? static_cast<double>(1.0f / update_rate) : 1.0;
}

// Opens the source of `vector` for `device` and registers `handler` with
// `userdata` on it. 0 (an empty name opens nothing), or -1 having said why.
int setup_vector(const char *who, const char *what, dulo_BaseClass *device,
                 dulo_IMU_Vector *vector, const dulo_IMU_Axis_Params &params,
                 dulo_ANALOGCHANGEHANDLER handler, void *userdata) {
  // Binding twice is refused before anything changes, so the vector keeps its first source and
  // handler.
  if (vector->input.get() != nullptr) {
    dulo_diagnostic("%s: the %s input is already bound\n", who, what);
    return -1;
  }
  // All three channels are checked before the parameters are stored, so a refused call leaves the
  // vector as it was.
  for (int i = 0; i < 3; ++i) {
    const int channel = params.channel_indices[i];
    if (channel < 0 || channel >= dulo_MAX_ANALOG_CHANNELS) {
      dulo_diagnostic("%s: channel %d of the %s input is not 0 to %d\n", who, channel, what,
                      dulo_MAX_ANALOG_CHANNELS - 1);
      return -1;
    }
  }
  vector->params = params;
  vector->reading_time = wall_now();
  // With an empty name the parameters are still stored, but no source is opened and the components
  // keep their values.
  if (params.name.empty()) return 0;
  vector->input.open(who, "Analog", vector->params.name.c_str(), device->device_name(),
                     device->connection);
  // A client whose connection failed is kept: it may never deliver.
  dulo_Analog_Remote *remote = vector->input.get();
  // The source could not be opened.
  if (remote == nullptr) return -1;
  // The result of the registration is the result of the whole bind.
  return remote->register_change_handler(userdata, handler);
}

void teardown_vector(dulo_IMU_Vector *vector, dulo_ANALOGCHANGEHANDLER handler,
                     void *userdata) {
  // The handler and userdata must match the ones used in setup_vector: the magnetometer passes
  // itself, the combiner passes the vector.
  if (dulo_Analog_Remote *remote = vector->input.get()) {
    remote->unregister_change_handler(userdata, handler);
  }
}

// The axes of `vector` that a record changes (bits), reading them in.
int read_record(dulo_IMU_Vector *vector, const _dulo_ANALOGCB &info) {
  // A negative count reads nothing, and a count above the maximum reads only the channels that
  // exist; e.g. -3 becomes 0, so every axis is skipped and 0 is returned.
  const int count = std::min(std::max(info.channel_count, 0), dulo_MAX_ANALOG_CHANNELS);
  const int axes = dulo_imu_read_axes(info.values, count, vector->params.channel_indices,
                                      vector->params.offsets, vector->params.scales,
                                      vector->components);
  // The time stamp moves only when at least one axis was read; a record whose channels are all
  // absent or give non-finite values leaves it alone.
  if (axes != 0) vector->reading_time = info.report_time;
  return axes;
}

}  // namespace

// ---- the magnetometer

dulo_IMU_Magnetometer::dulo_IMU_Magnetometer(const char *name, dulo_Connection *c,
                                             const dulo_IMU_Axis_Params &axis_params,
                                             float update_rate, bool changes_only)
    : dulo_Analog_Server(name, c, dulo_MAX_ANALOG_CHANNELS),
      report_interval_(interval_of(update_rate)),
      changes_only_(changes_only) {
  // The server is built with room for every channel, but only three are published. They start at
  // (1, 0, 0), the same direction dulo_imu_calibrated_direction falls back to when it has none.
  channel_count = 3;
  last_report_time_ = dulo_deadline_now();
  report_time = wall_now();
  input_.reading_time = report_time;
  values[0] = 1;
  values[1] = 0;
  values[2] = 0;
  // Runs after every field is set. Its result is dropped, so a refused input leaves the device
  // without a source.
  set_input(axis_params);
}

dulo_IMU_Magnetometer::~dulo_IMU_Magnetometer() {
  teardown_vector(&input_, handle_analog_update, this);
}

int dulo_IMU_Magnetometer::set_input(const dulo_IMU_Axis_Params &axis_params) {
  return setup_vector("dulo_IMU_Magnetometer", "magnetometer", this, &input_, axis_params,
                      handle_analog_update, this);
}

void dulo_IMU_Magnetometer::handle_analog_update(void *userdata, const _dulo_ANALOGCB info) {
  auto *me = static_cast<dulo_IMU_Magnetometer *>(userdata);
  // Only readings move the extremes: the components' start values are no
  // reading.
  dulo_imu_widen(&me->calibration_, me->input_.components, read_record(&me->input_, info));
}

// Servicing the input first lets handle_analog_update take any waiting readings before the
// direction is computed.
void dulo_IMU_Magnetometer::mainloop() {
  server_mainloop();
  input_.input.mainloop();

  const timeval now = dulo_deadline_now();
  if (dulo_TimevalDurationSeconds(now, last_report_time_) < report_interval_) return;
  // The report carries the source's time of the last reading, not the current time.
  report_time = input_.reading_time;
  dulo_imu_calibrated_direction(calibration_, input_.components, values);
  if (connection != nullptr) {
    if (changes_only_) {
      report_changes(dulo_CONNECTION_LOW_LATENCY);
    } else {
      report(dulo_CONNECTION_LOW_LATENCY);
    }
  } else {
    dulo_diagnostic("dulo_IMU_Magnetometer: No valid connection\n");
  }
  // Also updated when there is no connection, so the diagnostic appears once per interval rather
  // than on every pass.
  last_report_time_ = now;
}

// ---- the combiner

dulo_IMU_SimpleCombiner::dulo_IMU_SimpleCombiner(const char *name, dulo_Connection *c,
                                                 const dulo_Tracker_IMU_Params *params,
                                                 float update_rate, bool changes_only_in)
    : dulo_Tracker(name, c),
      changes_only(changes_only_in),
      report_interval_(interval_of(update_rate)) {
  sensor_count = 1;
  // A null params binds nothing; the results of the three binds are dropped.
  if (params != nullptr) {
    set_acceleration_input(params->acceleration_input);
    set_rotation_input(params->rotation_input);
    // Only the name is used: channels 0, 1, 2 with offset 0 and scale 1, which are the defaults of
    // dulo_IMU_Axis_Params.
    set_magnetometer_input(params->magnetometer_input.name.c_str());
  }
  // Both clocks start at the same instant, so the first filter step covers the time since
  // construction.
  last_report_time_ = dulo_deadline_now();
  last_update_time_ = last_report_time_;
  report_time = wall_now();
  q_vec_set(position, 0, 0, 0);
  // An angle of 0 about z is the identity orientation.
  q_from_axis_angle(orientation, 0, 0, 1, 0);
  q_vec_set(velocity, 0, 0, 0);
  q_from_axis_angle(velocity_orientation, 0, 0, 1, 0);
  velocity_dt = 1.0;
}

dulo_IMU_SimpleCombiner::~dulo_IMU_SimpleCombiner() {
  teardown_vector(&acceleration_vector_, handle_analog_update, &acceleration_vector_);
  teardown_vector(&rotation_vector_, handle_analog_update, &rotation_vector_);
  teardown_vector(&magnetometer_vector_, handle_analog_update, &magnetometer_vector_);
}

int dulo_IMU_SimpleCombiner::bind(dulo_IMU_Vector *vector, const dulo_IMU_Axis_Params &params,
                                  const char *what) {
  // Passing the vector as userdata lets one static handler serve all three inputs.
  return setup_vector("dulo_IMU_SimpleCombiner", what, this, vector, params,
                      handle_analog_update, vector);
}

int dulo_IMU_SimpleCombiner::set_acceleration_input(const dulo_IMU_Axis_Params &params) {
  return bind(&acceleration_vector_, params, "acceleration");
}

int dulo_IMU_SimpleCombiner::set_rotation_input(const dulo_IMU_Axis_Params &params) {
  return bind(&rotation_vector_, params, "rotation");
}

int dulo_IMU_SimpleCombiner::set_magnetometer_input(const char *name) {
  // A calibrated direction, as a dulo_IMU_Magnetometer publishes it.
  dulo_IMU_Axis_Params params;
  // A null name becomes empty, which binds nothing and returns 0.
  params.name = name != nullptr ? name : "";
  return bind(&magnetometer_vector_, params, "magnetometer");
}

void dulo_IMU_SimpleCombiner::handle_analog_update(void *userdata, const _dulo_ANALOGCB info) {
  read_record(static_cast<dulo_IMU_Vector *>(userdata), info);
}

// Copies the tracker's orientation state into the filter's struct, runs one step and copies the
// result back.
void dulo_IMU_SimpleCombiner::update_matrix_based_on_values(double dt) {
  dulo_ImuOrientation state;
  q_copy(state.orientation, orientation);
  q_copy(state.velocity_orientation, velocity_orientation);
  state.velocity_dt = velocity_dt;
  // Without a magnetometer source the filter gets null and makes no north correction.
  const double *m =
      magnetometer_vector_.input.get() != nullptr ? magnetometer_vector_.components : nullptr;
  dulo_imu_update_orientation(&state, rotation_vector_.components,
                              acceleration_vector_.components, m, gravity_gain, north_gain, dt);
  q_copy(orientation, state.orientation);
  q_copy(velocity_orientation, state.velocity_orientation);
  velocity_dt = state.velocity_dt;
}

void dulo_IMU_SimpleCombiner::mainloop() {
  server_mainloop();
  acceleration_vector_.input.mainloop();
  rotation_vector_.input.mainloop();
  magnetometer_vector_.input.mainloop();

  const timeval now = dulo_deadline_now();
  // The filter steps on every pass, whatever the report interval; e.g. passes 5 ms apart give dt =
  // 0.005.
  update_matrix_based_on_values(dulo_TimevalDurationSeconds(now, last_update_time_));
  last_update_time_ = now;
  // Only reporting is held back by the interval.
  if (dulo_TimevalDurationSeconds(now, last_report_time_) < report_interval_) return;

  if (connection != nullptr) {
    // Both reports carry the time they are sent.
    report_time = wall_now();
    sensor_index = 0;
    // A failed write is logged and not retried.
    if (send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
      dulo_diagnostic("dulo_IMU_SimpleCombiner: cannot write pose message: tossing\n");
    }
    if (send_vel_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
      dulo_diagnostic("dulo_IMU_SimpleCombiner: cannot write velocity message: tossing\n");
    }
  } else {
    dulo_diagnostic("dulo_IMU_SimpleCombiner: No valid connection\n");
  }
  // Updated even without a connection, as in the magnetometer's mainloop.
  last_report_time_ = now;
}

// ---- configuration

namespace {

// The arguments of a three-axis input after its device name.
#define DULO_IMU_AXIS_ARGS                                                                     \
  dulo_arg_text("device"), dulo_arg_int("ch_x", 0, 127), dulo_arg_int("ch_y", 0, 127),         \
      dulo_arg_int("ch_z", 0, 127), dulo_arg_double("offset_x"), dulo_arg_double("offset_y"), \
      dulo_arg_double("offset_z"), dulo_arg_double("scale_x"), dulo_arg_double("scale_y"),    \
      dulo_arg_double("scale_z")

// Reads the ten arguments of DULO_IMU_AXIS_ARGS by name; setup_vector checks the channel range
// again when the input is bound.
dulo_IMU_Axis_Params axis_params_of(const dulo_ConfigArgs &a) {
  dulo_IMU_Axis_Params p;
  p.name = a.text("device");
  const char *const channels[3] = {"ch_x", "ch_y", "ch_z"};
  const char *const offsets[3] = {"offset_x", "offset_y", "offset_z"};
  const char *const scales[3] = {"scale_x", "scale_y", "scale_z"};
  for (int i = 0; i < 3; ++i) {
    p.channel_indices[i] = a.integer(channels[i]);
    p.offsets[i] = a.real(offsets[i]);
    p.scales[i] = a.real(scales[i]);
  }
  return p;
}

// The update rate of a device line, or -1 (said why) when it is negative.
float rate_of(const char *who, const dulo_ConfigArgs &a) {
  // A rate of 0 is accepted and means once a second; -1 is returned only to make the factory
  // refuse.
  const double rate = a.real("update_rate");
  if (rate < 0) dulo_diagnostic("%s: update_rate %g is negative\n", who, rate);
  return rate < 0 ? -1.0f : static_cast<float>(rate);
}

dulo_DeviceRegistration magnetometer_registration(
    "dulo_IMU_Magnetometer", {dulo_arg_double("update_rate"), dulo_arg_bool("changes_only")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const float rate = rate_of("dulo_IMU_Magnetometer", a);
      if (rate < 0) return nullptr;
      // The input starts empty and is bound by a later set_input line; a failed allocation also
      // returns null.
      return new (std::nothrow) dulo_IMU_Magnetometer(a.name(), c, dulo_IMU_Axis_Params(), rate,
                                                      a.flag("changes_only"));
    });

dulo_SetupRegistration magnetometer_input_registration(
    "dulo_IMU_Magnetometer", "set_input", {DULO_IMU_AXIS_ARGS},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      // A set-up line aimed at a device of another type fails with -1.
      auto *m = dynamic_cast<dulo_IMU_Magnetometer *>(d);
      return m == nullptr ? -1 : m->set_input(axis_params_of(a));
    });

dulo_DeviceRegistration combiner_registration(
    "dulo_IMU_SimpleCombiner", {dulo_arg_double("update_rate"), dulo_arg_bool("changes_only")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const float rate = rate_of("dulo_IMU_SimpleCombiner", a);
      if (rate < 0) return nullptr;
      // A null params leaves all three inputs to the set-up lines.
      return new (std::nothrow)
          dulo_IMU_SimpleCombiner(a.name(), c, nullptr, rate, a.flag("changes_only"));
    });

dulo_IMU_SimpleCombiner *as_combiner(dulo_BaseClass *d) {
  return dynamic_cast<dulo_IMU_SimpleCombiner *>(d);
}

dulo_SetupRegistration acceleration_registration(
    "dulo_IMU_SimpleCombiner", "set_acceleration", {DULO_IMU_AXIS_ARGS},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_IMU_SimpleCombiner *t = as_combiner(d);
      return t == nullptr ? -1 : t->set_acceleration_input(axis_params_of(a));
    });

dulo_SetupRegistration rotation_registration(
    "dulo_IMU_SimpleCombiner", "set_rotation", {DULO_IMU_AXIS_ARGS},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_IMU_SimpleCombiner *t = as_combiner(d);
      return t == nullptr ? -1 : t->set_rotation_input(axis_params_of(a));
    });

dulo_SetupRegistration magnetometer_registration_of_combiner(
    "dulo_IMU_SimpleCombiner", "set_magnetometer", {dulo_arg_text("device")},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_IMU_SimpleCombiner *t = as_combiner(d);
      return t == nullptr ? -1 : t->set_magnetometer_input(a.text("device"));
    });

#undef DULO_IMU_AXIS_ARGS

}  // namespace
