// What the haptic surface clients (haptic_client, haptic_ball_client) share
// over one device name: its force device, tracker and button remotes, made
// in that order, and the loop that runs them.
//
// On standard output: each force that differs from the last ("force is
// (x,y,z)", the first always), the tip's position when it lies more than
// sqrt(0.004) from the last one printed ("Sensor n is now at (x,y,z)"), and
// each change of the button's state ("button #n is in state s"). The fifth
// change (from released: the third press) ends the session.
#ifndef DULO_CLIENTS_HAPTIC_SESSION_H
#define DULO_CLIENTS_HAPTIC_SESSION_H

#include <sys/time.h>

#include <memory>

#include "core/button.h"
#include "core/force_device.h"
#include "core/tracker.h"

class dulo_HapticSession {
 public:
  // Called with every tracker report, after the printing.
  using TipHandler = void (*)(dulo_HapticSession &session, const _dulo_TRACKERCB &report);

  explicit dulo_HapticSession(const char *name, TipHandler on_tip = nullptr);
  // Deletes the remotes, the button first.
  ~dulo_HapticSession();
  dulo_HapticSession(const dulo_HapticSession &) = delete;
  dulo_HapticSession &operator=(const dulo_HapticSession &) = delete;

  // The force device's connection: null when the name could not be opened.
  dulo_Connection *connection() const { return force_->connection; }
  dulo_ForceDevice_Remote &force() { return *force_; }

  // Runs the force device and the connection (waiting up to 10 ms a turn)
  // until the connection is up. Needs a connection.
  void wait_until_connected();
  // Starts a surface on the plane y = -`plane_offset` with the spring and
  // friction given, no buzz and no texture, recovering in 10 cycles.
  void start_surface(float plane_offset, float spring, float static_friction,
                     float dynamic_friction);
  // Runs the force device, tracker and button, and the connection, until
  // the button ends the session.
  void run();
  // Stops the surface and sends that at once.
  void finish();

 private:
  static void handle_force(void *self, const _dulo_FORCECB f);
  static void handle_tracker(void *self, const _dulo_TRACKERCB t);
  static void handle_button(void *self, const _dulo_BUTTONCB b);

  TipHandler on_tip_;
  std::unique_ptr<dulo_ForceDevice_Remote> force_;
  std::unique_ptr<dulo_Tracker_Remote> tracker_;
  std::unique_ptr<dulo_Button_Remote> button_;
  _dulo_FORCECB last_force_{};
  bool force_seen_ = false;
  _dulo_TRACKERCB last_printed_{};
  int button_state_ = 0;
  int button_changes_ = 0;
  bool done_ = false;
};

#endif
