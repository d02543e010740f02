// force_field_client: while the haptic arm's button is held, lays a field of
// cosine bumps (ten per metre along each axis) around the tip, renewed at
// every pass; releasing the button switches the field off. Runs until
// killed, on the device Tracker0 of this machine.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/help_option.h"
#include "core/button.h"
#include "core/force_device.h"
#include "core/tracker.h"

namespace {

// Force device, tracker and button are all opened under this one fixed name.
const char kName[] = "Tracker0@localhost";
const double kPi = 3.14159265358979323846;

_dulo_FORCECB g_last_force;
// Makes the very first force report print even when it matches the zero-initialised g_last_force.
bool first_report_done = false;

void handle_force_change(void *, const _dulo_FORCECB f) {
  if (!first_report_done || f.force[0] != g_last_force.force[0] ||
      f.force[1] != g_last_force.force[1] || f.force[2] != g_last_force.force[2]) {
    std::printf("force is (%f,%f,%f)\n", f.force[0], f.force[1], f.force[2]);
    std::fflush(stdout);
  }
  first_report_done = true;
  g_last_force = f;
}

// Latest tip position, written by the tracker handler and read by the main loop to centre the
// field.
float x = 0, y = 0, z = 0;

void handle_tracker_change(void *, const _dulo_TRACKERCB t) {
  x = static_cast<float>(t.position[0]);
  y = static_cast<float>(t.position[1]);
  z = static_cast<float>(t.position[2]);
}

int button_state = 0;

void handle_button_change(void *, const _dulo_BUTTONCB b) {
  // Repeated reports of the same state are dropped, so only real changes print and button_state
  // stays the held flag that the loop tests.
  if (b.pressed == button_state) return;
  std::printf("button #%d is in state %d\n", b.button_index, b.pressed);
  std::fflush(stdout);
  button_state = b.pressed;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc > 1) {
    std::printf("Usage: %s\n   Lays a force field around the tip of %s while its button is "
                "held.\n",
                argv[0], kName);
    return dulo_help_requested(argc, argv) ? 0 : -1;
  }
  std::printf("Trying to connect to ForceDevice, Tracker, and Button named:\n%s\n", kName);
  std::fflush(stdout);
  auto *forceDevice = new dulo_ForceDevice_Remote(kName);
  forceDevice->register_force_change_handler(nullptr, handle_force_change);
  auto *tracker = new dulo_Tracker_Remote(kName);
  tracker->register_change_handler(nullptr, handle_tracker_change, dulo_ALL_SENSORS);
  auto *button = new dulo_Button_Remote(kName);
  button->register_change_handler(nullptr, handle_button_change);
  dulo_Connection *c = forceDevice->connection;
  // Without a connection there is nothing to poll, so the program exits -1 before the loop.
  if (c == nullptr) return -1;

  bool was_held = false;
  const timeval wait = {0, 10000};
  for (;;) {
    forceDevice->mainloop();
    tracker->mainloop();
    button->mainloop();
    // While the button is held, the field is rebuilt around the current tip and re-sent on every
    // pass.
    if (button_state != 0) {
      dulo_ForceField &f = forceDevice->field;
      f.origin[0] = x;
      f.origin[1] = y;
      f.origin[2] = z;
      const float p[3] = {x, y, z};
      for (int i = 0; i < 3; ++i) {
        // cos(20πp) repeats every 0.1 along each axis; for example p = 0.05 gives cos(π) = -1.
        // Each diagonal Jacobian entry is that function's derivative, -20π sin(20πp), and the
        // off-diagonal entries are zero.
        f.force[i] = static_cast<float>(std::cos(20 * kPi * p[i]));
        for (int j = 0; j < 3; ++j) {
          f.jacobian[i][j] = i == j ? static_cast<float>(-20 * kPi * std::sin(20 * kPi * p[i])) : 0;
        }
      }
      f.radius = 0.05f;
      forceDevice->sendForceField();
      was_held = true;
    } else if (was_held) {
      forceDevice->stopForceField();
      was_held = false;
    }
    // Waits on the connection for up to 10 ms each pass instead of spinning.
    c->mainloop(&wait);
  }
}
