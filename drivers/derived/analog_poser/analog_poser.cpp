/*
 * Serves pose and velocity requests for a named poser and turns accepted poses into analog-output
 * channel requests. The constructor registers the two static handlers with the connection and
 * binds axes from the parameter block; set_axis opens one analog-output remote per bound axis.
 * handle_change_message decodes, checks, clamps and stores a pose, then update_Analog_values
 * writes x, y and z to their channels, and with act_as_tracker the same pose also goes out as a
 * tracker report. mainloop must keep running so the server side and the remotes exchange their
 * messages. The configuration lines at the end create the device with default parameters, then
 * bind axes and set limits.
 */
#include "drivers/derived/analog_poser/analog_poser.h"

#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/diagnostics.h"
#include "core/device_registry.h"

namespace {

// Indexed like axes: 0 to 2 are positions and 3 to 5 rotations; used in diagnostics and to match
// the axis word of a set_axis line.
const char *const kAxisNames[6] = {"x", "y", "z", "rot_x", "rot_y", "rot_z"};

// False as soon as one of the first n values is NaN or infinite; n of 0 gives true.
bool all_finite(const double *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

void copy3(double out[3], const double in[3]) {
  for (int i = 0; i < 3; ++i) out[i] = in[i];
}

}  // namespace

dulo_Poser_Analog::dulo_Poser_Analog(const char *name, dulo_Connection *c,
                                     const dulo_Poser_AnalogParam *param, bool act_as_tracker_in)
    : dulo_Poser(name, c), dulo_Tracker(name, c), act_as_tracker(act_as_tracker_in) {
  // Without a connection no handler is registered and no axis is bound, so registered stays false
  // and the destructor does nothing.
  if (dulo_Poser::connection == nullptr) {
    dulo_diagnostic("dulo_Poser_Analog: No connection\n");
    return;
  }
  dulo_Connection *conn = dulo_Poser::connection;
  if (conn->register_handler(position_request_type, handle_change_message, this,
                             dulo_Poser::sender_id) != 0) {
    dulo_diagnostic("dulo_Poser_Analog: can't register position handler\n");
  }
  if (conn->register_handler(velocity_request_type, handle_vel_change_message, this,
                             dulo_Poser::sender_id) != 0) {
    dulo_diagnostic("dulo_Poser_Analog: can't register velocity handler\n");
  }
  // Tells the destructor to unregister both handlers.
  registered = true;
  // A null param falls back to this local default block; only its values are copied, so it need
  // not outlive the constructor.
  const dulo_Poser_AnalogParam defaults;
  if (param == nullptr) param = &defaults;
  const dulo_PA_setting *settings[6] = {&param->x,     &param->y,     &param->z,
                                        &param->rot_x, &param->rot_y, &param->rot_z};
  // An axis whose setting has no device name stays unbound; a later set_axis may still bind it.
  for (int i = 0; i < 6; ++i) {
    if (settings[i]->name != nullptr) set_axis(i, *settings[i]);
  }
  copy3(rotation_min, param->rotation_min);
  copy3(rotation_max, param->rotation_max);
  copy3(velocity_min, param->velocity_min);
  copy3(velocity_max, param->velocity_max);
  copy3(velocity_rotation_min, param->velocity_rotation_min);
  copy3(velocity_rotation_max, param->velocity_rotation_max);
  // Done last because it also moves the start pose into the box and resets the orientation to
  // identity.
  set_position_limits(param->position_min, param->position_max);
}

dulo_Poser_Analog::~dulo_Poser_Analog() {
  if (registered && dulo_Poser::connection != nullptr) {
    dulo_Connection *conn = dulo_Poser::connection;
    conn->unregister_handler(position_request_type, handle_change_message, this,
                             dulo_Poser::sender_id);
    conn->unregister_handler(velocity_request_type, handle_vel_change_message, this,
                             dulo_Poser::sender_id);
  }
}

// Each start coordinate is 0 when 0 lies in the box, else the nearer bound: min 0.2 gives 0.2 and
// max -0.5 gives -0.5. Called again from a set_limits line, it discards the current pose.
void dulo_Poser_Analog::set_position_limits(const double min[3], const double max[3]) {
  copy3(position_min, min);
  copy3(position_max, max);
  for (int i = 0; i < 3; ++i) {
    pose_position[i] = 0;
    if (position_min[i] > 0) {
      pose_position[i] = position_min[i];
    } else if (position_max[i] < 0) {
      pose_position[i] = position_max[i];
    }
  }
  const double identity[4] = {0, 0, 0, 1};
  for (int i = 0; i < 4; ++i) pose_orientation[i] = identity[i];
}

int dulo_Poser_Analog::set_axis(int axis, const dulo_PA_setting &setting) {
  // Returns -1 for an axis outside 0 to 5 and for an axis already bound, so a second set_axis for
  // the same axis cannot rebind it.
  if (axis < 0 || axis >= 6) return -1;
  FullAxis &a = axes[axis];
  if (a.output.get() != nullptr) return -1;
  a.setting = setting;
  // -1 is allowed and means no channel: the device is still opened, but update_Analog_values skips
  // the axis.
  if (setting.channel_index < -1 || setting.channel_index > 127) {
    dulo_diagnostic("dulo_Poser_Analog: channel %d of axis %s is not 0 to 127: unbound\n",
                    static_cast<int>(setting.channel_index), kAxisNames[axis]);
    a.setting.channel_index = -1;
  }
  // The name is copied into the axis's own string and the setting points at that copy, so the
  // caller's text may be freed after the call.
  a.name = setting.name != nullptr ? setting.name : "";
  a.setting.name = setting.name != nullptr ? a.name.c_str() : nullptr;
  return setup_channel(&a) ? 0 : -1;
}

// Succeeds only when open leaves a remote behind; an axis with no device name is never opened.
bool dulo_Poser_Analog::setup_channel(FullAxis *a) {
  if (a->setting.name == nullptr) return false;
  a->output.open("dulo_Poser_Analog", "Analog_Output", a->setting.name, dulo_Poser::device_name(),
                 dulo_Poser::connection);
  return a->output.get() != nullptr;
}

// Only axes 0 to 2 are written, each as (pose - offset) x scale: with offset 1 and scale 1, a pose
// y of -1 sends -2. Unbound axes are skipped without counting as a failure; a refused request
// makes the result false, but the remaining axes are still tried.
bool dulo_Poser_Analog::update_Analog_values() {
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    const FullAxis &a = axes[i];
    if (a.setting.channel_index < 0 || a.setting.channel_index > 127 || a.output.get() == nullptr) {
      continue;
    }
    // ok stands to the right of && so that the request is still made after an earlier failure.
    ok = a.output.get()->request_channel_change(
             a.setting.channel_index, (pose_position[i] - a.setting.offset) * a.setting.scale,
             dulo_CONNECTION_RELIABLE) &&
         ok;
  }
  return ok;
}

int dulo_Poser_Analog::handle_change_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *me = static_cast<dulo_Poser_Analog *>(userdata);
  // The length is checked before decoding so a short buffer is never read; a request one byte off
  // in either direction is refused with the two lines.
  if (p.payload_len != dulo_POSER_POSE_LEN) {
    dulo_diagnostic("dulo_Poser_Server: change message payload error\n");
    dulo_diagnostic("             (got %d, expected %d)\n", static_cast<int>(p.payload_len),
                    static_cast<int>(dulo_POSER_POSE_LEN));
    return -1;
  }
  double pos[3], quat[4];
  if (dulo_decode_poser_pose(p.buffer, p.payload_len, pos, quat) != 0) return -1;
  // Refused before anything is stored, so a NaN never reaches pose_position or the analog outputs;
  // the sender gets a text error instead.
  if (!all_finite(pos, 3) || !all_finite(quat, 4)) {
    me->dulo_Poser::send_text_message("Pose request with a value that is not a number: refused",
                                      p.msg_time, dulo_TEXT_ERROR);
    return -1;
  }
  me->pose_time = p.msg_time;
  copy3(me->pose_position, pos);
  for (int i = 0; i < 4; ++i) me->pose_orientation[i] = quat[i];
  // Clamping comes before the outputs and the echo, so both see the bounded pose: a request with x
  // 5 in the default box sends 1.
  clamp(me->pose_position, me->position_min, me->position_max);
  if (!me->update_Analog_values()) {
    dulo_diagnostic("dulo_Poser_Analog: Error updating Analog values\n");
  }
  // The echo carries the clamped position and the orientation as requested, stamped with the
  // server's current time rather than the request's.
  if (me->act_as_tracker) {
    me->sensor_index = 0;
    copy3(me->position, me->pose_position);
    for (int i = 0; i < 4; ++i) me->orientation[i] = me->pose_orientation[i];
    gettimeofday(&me->dulo_Tracker::report_time, nullptr);
    if (me->send_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
      dulo_diagnostic("dulo_Poser_Analog::handle_change_message(): can't write message: tossing\n");
      return -1;
    }
  }
  return 0;
}

int dulo_Poser_Analog::handle_vel_change_message(void *userdata, dulo_HANDLERPARAM p) {
  auto *me = static_cast<dulo_Poser_Analog *>(userdata);
  if (p.payload_len != dulo_POSER_VELOCITY_LEN) {
    dulo_diagnostic("dulo_Poser_Server: velocity message payload error\n");
    dulo_diagnostic("             (got %d, expected %d)\n", static_cast<int>(p.payload_len),
                    static_cast<int>(dulo_POSER_VELOCITY_LEN));
    return -1;
  }
  double vel[3], quat[4], dt = 0;
  if (dulo_decode_poser_velocity(p.buffer, p.payload_len, vel, quat, &dt) != 0) return -1;
  if (!all_finite(vel, 3) || !all_finite(quat, 4) || !std::isfinite(dt)) {
    me->dulo_Poser::send_text_message(
        "Velocity request with a value that is not a number: refused", p.msg_time,
        dulo_TEXT_ERROR);
    return -1;
  }
  // Velocity requests are stored and clamped but never sent to an output channel; with
  // act_as_tracker they are echoed as a velocity report.
  me->pose_time = p.msg_time;
  copy3(me->pose_velocity, vel);
  for (int i = 0; i < 4; ++i) me->pose_velocity_orientation[i] = quat[i];
  me->pose_velocity_dt = dt;
  clamp(me->pose_velocity, me->velocity_min, me->velocity_max);
  if (me->act_as_tracker) {
    me->sensor_index = 0;
    copy3(me->velocity, me->pose_velocity);
    for (int i = 0; i < 4; ++i) me->velocity_orientation[i] = quat[i];
    me->velocity_dt = dt;  // the report carries the request's interval
    gettimeofday(&me->dulo_Tracker::report_time, nullptr);
    if (me->send_vel_report(dulo_CONNECTION_LOW_LATENCY) != 0) {
      dulo_diagnostic(
          "dulo_Poser_Analog::handle_vel_change_message(): can't write message: tossing\n");
      return -1;
    }
  }
  return 0;
}

// Runs the poser's server loop, then lets each of the six axis remotes exchange its messages.
void dulo_Poser_Analog::mainloop() {
  dulo_Poser::server_mainloop();
  for (FullAxis &a : axes) a.output.mainloop();
}

// ---- configuration

namespace {

dulo_Poser_Analog *as_poser(dulo_BaseClass *d) { return dynamic_cast<dulo_Poser_Analog *>(d); }

// Configuration creates the poser with null parameters, so every axis starts unbound and the
// default limits apply until set_axis and set_limits lines follow.
dulo_DeviceRegistration registration(
    "dulo_Poser_Analog", {dulo_arg_bool("act_as_tracker")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      auto *p = new (std::nothrow) dulo_Poser_Analog(a.name(), c, nullptr, a.flag("act_as_tracker"));
      // The pointer leaves through the dulo_Poser base, from which as_poser's dynamic_cast later
      // starts; a failed nothrow new yields null.
      return static_cast<dulo_Poser *>(p);
    });

dulo_SetupRegistration axis_registration(
    "dulo_Poser_Analog", "set_axis",
    {dulo_arg_text("axis"), dulo_arg_text("device"), dulo_arg_int("channel"),
     dulo_arg_double("offset"), dulo_arg_double("scale")},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_Poser_Analog *p = as_poser(d);
      if (p == nullptr) return -1;
      int axis = -1;
      for (int i = 0; i < 6; ++i) {
        // An unknown axis word leaves axis at -1, and the line fails.
        if (std::strcmp(a.text("axis"), kAxisNames[i]) == 0) axis = i;
      }
      if (axis < 0) {
        dulo_diagnostic("set_axis: no axis '%s' (x, y, z, rot_x, rot_y, rot_z)\n", a.text("axis"));
        return -1;
      }
      dulo_PA_setting s;
      s.name = a.text("device");
      s.channel_index = a.integer("channel");
      s.offset = a.real("offset");
      s.scale = a.real("scale");
      // A channel outside -1 ... 127 is only warned about: the axis stays
      // unbound and the others still send.
      p->set_axis(axis, s);
      return 0;
    });

dulo_SetupRegistration limits_registration(
    "dulo_Poser_Analog", "set_limits",
    {dulo_arg_text("kind"), dulo_arg_double("min_x"), dulo_arg_double("min_y"),
     dulo_arg_double("min_z"), dulo_arg_double("max_x"), dulo_arg_double("max_y"),
     dulo_arg_double("max_z")},
    [](dulo_BaseClass *d, dulo_Connection *, const dulo_ConfigArgs &a) -> int {
      dulo_Poser_Analog *p = as_poser(d);
      if (p == nullptr) return -1;
      const double min[3] = {a.real("min_x"), a.real("min_y"), a.real("min_z")};
      const double max[3] = {a.real("max_x"), a.real("max_y"), a.real("max_z")};
      const std::string kind = a.text("kind");
      // Only position limits reset the pose; the other kinds just replace the stored bounds.
      if (kind == "position") {
        p->set_position_limits(min, max);
      } else if (kind == "rotation") {
        copy3(p->rotation_min, min);
        copy3(p->rotation_max, max);
      } else if (kind == "velocity") {
        copy3(p->velocity_min, min);
        copy3(p->velocity_max, max);
      } else if (kind == "velocity_rotation") {
        copy3(p->velocity_rotation_min, min);
        copy3(p->velocity_rotation_max, max);
      } else {
        dulo_diagnostic("set_limits: no limits '%s'\n", kind.c_str());
        return -1;
      }
      return 0;
    });

}  // namespace
