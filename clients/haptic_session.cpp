/*
 * Wraps a force-device, tracker and button remote opened under one name, registering the session
 * itself with each so that the static handlers can reach its state. A client constructs it, then
 * calls wait_until_connected, start_surface, run and finish, in that order. run polls all three
 * remotes until the fifth button change sets done_. Force reports print when they change, and tip
 * moves print when they exceed about 6.3 cm (squared distance above 0.004). Every tracker report
 * is also passed to the optional tip handler, which haptic_ball_client uses to steer the plane.
 */
#include "clients/haptic_session.h"

#include <cstdio>

namespace {

// Each polling pass waits on the connection for at most 10 ms.
const timeval kTurnWait = {0, 10000};

}  // namespace

dulo_HapticSession::dulo_HapticSession(const char *name, TipHandler on_tip) : on_tip_(on_tip) {
  force_ = std::make_unique<dulo_ForceDevice_Remote>(name);
  // Passing this lets each static handler cast its first argument back to the session.
  force_->register_force_change_handler(this, handle_force);
  tracker_ = std::make_unique<dulo_Tracker_Remote>(name);
  tracker_->register_change_handler(this, handle_tracker, dulo_ALL_SENSORS);
  button_ = std::make_unique<dulo_Button_Remote>(name);
  button_->register_change_handler(this, handle_button);
}

// The remotes are destroyed in the reverse of their creation order.
dulo_HapticSession::~dulo_HapticSession() {
  button_.reset();
  tracker_.reset();
  force_.reset();
}

void dulo_HapticSession::wait_until_connected() {
  dulo_Connection *c = connection();
  while (!c->connected()) {
    force_->mainloop();
    c->mainloop(&kTurnWait);
  }
}

void dulo_HapticSession::start_surface(float plane_offset, float spring, float static_friction,
                                       float dynamic_friction) {
  // Normal (0, 1, 0) with offset d gives the plane y + d = 0: haptic_client's 0 is the floor y =
  // 0, and haptic_ball_client's 100 puts it at y = -100 until the tip handler moves it.
  force_->set_plane(0, 1, 0, plane_offset);
  force_->surface_spring = spring;
  force_->surface_static_friction = static_friction;
  force_->surface_dynamic_friction = dynamic_friction;
  force_->surface_recovery_cycles = 10;
  force_->surface_buzz_frequency = 60.0f;
  force_->surface_buzz_amplitude = 0;
  force_->surface_texture_wavelength = 0.01f;
  force_->surface_texture_amplitude = 0;
  force_->startSurface();
}

void dulo_HapticSession::run() {
  dulo_Connection *c = connection();
  while (!done_) {
    force_->mainloop();
    tracker_->mainloop();
    button_->mainloop();
    // Once done_ is set, the wait is skipped so that run returns at once.
    if (!done_) c->mainloop(&kTurnWait);
  }
}

void dulo_HapticSession::finish() {
  force_->stopSurface();
  // Sends the queued stop before the session and its remotes go away.
  connection()->flush_outgoing();
}

void dulo_HapticSession::handle_force(void *self, const _dulo_FORCECB f) {
  dulo_HapticSession *s = static_cast<dulo_HapticSession *>(self);
  const _dulo_FORCECB &last = s->last_force_;
  if (!s->force_seen_ || f.force[0] != last.force[0] || f.force[1] != last.force[1] ||
      f.force[2] != last.force[2]) {
    std::printf("force is (%f,%f,%f)\n", f.force[0], f.force[1], f.force[2]);
  }
  s->force_seen_ = true;
  s->last_force_ = f;
}

void dulo_HapticSession::handle_tracker(void *self, const _dulo_TRACKERCB t) {
  dulo_HapticSession *s = static_cast<dulo_HapticSession *>(self);
  const _dulo_TRACKERCB &last = s->last_printed_;
  const float dx = static_cast<float>(t.position[0] - last.position[0]);
  const float dy = static_cast<float>(t.position[1] - last.position[1]);
  const float dz = static_cast<float>(t.position[2] - last.position[2]);
  if (dx * dx + dy * dy + dz * dz > 0.004f) {
    std::printf("Sensor %d is now at (%g,%g,%g)\n", t.sensor_index, t.position[0], t.position[1],
                t.position[2]);
    s->last_printed_ = t;
  }
  // The tip handler sees every report, whether or not it was printed.
  if (s->on_tip_ != nullptr) s->on_tip_(*s, t);
}

void dulo_HapticSession::handle_button(void *self, const _dulo_BUTTONCB b) {
  dulo_HapticSession *s = static_cast<dulo_HapticSession *>(self);
  if (b.pressed == s->button_state_) return;
  std::printf("button #%d is in state %d\n", b.button_index, b.pressed);
  std::fflush(stdout);
  s->button_state_ = b.pressed;
  // The fifth change (press, release, press, release, press) ends run on the third press.
  if (++s->button_changes_ > 4) s->done_ = true;
}
