// haptic_client: renders a flat horizontal floor (the plane y = 0) on the
// haptic arm Tracker0 of this machine until its button has been pressed
// three times.
#include <cstdio>
#include <cstring>

#include "foundation/help_option.h"
#include "core/button.h"
#include "core/force_device.h"
#include "core/tracker.h"

namespace {

const char kName[] = "Tracker0@localhost";

_dulo_FORCECB g_last_force;
bool first_report_done = false;

void handle_force_change(void *, const _dulo_FORCECB f) {
  if (!first_report_done || f.force[0] != g_last_force.force[0] ||
      f.force[1] != g_last_force.force[1] || f.force[2] != g_last_force.force[2]) {
    std::printf("force is (%f,%f,%f)\n", f.force[0], f.force[1], f.force[2]);
  }
  first_report_done = true;
  g_last_force = f;
}

_dulo_TRACKERCB last_printed{};

void handle_tracker_change(void *, const _dulo_TRACKERCB t) {
  const float dx = static_cast<float>(t.position[0] - last_printed.position[0]);
  const float dy = static_cast<float>(t.position[1] - last_printed.position[1]);
  const float dz = static_cast<float>(t.position[2] - last_printed.position[2]);
  if (dx * dx + dy * dy + dz * dz > 0.004f) {
    std::printf("Sensor %d is now at (%g,%g,%g)\n", t.sensor_index, t.position[0], t.position[1],
                t.position[2]);
    last_printed = t;
  }
}

int buttonstate = 0;
int changes = 0;

void handle_button_change(void *userdata, const _dulo_BUTTONCB b) {
  if (b.pressed == buttonstate) return;
  std::printf("button #%d is in state %d\n", b.button_index, b.pressed);
  std::fflush(stdout);
  buttonstate = b.pressed;
  if (++changes > 4) *static_cast<bool *>(userdata) = true;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc > 1) {
    std::printf("Usage: %s\n   Renders a floor on %s; three button presses end it.\n", argv[0],
                kName);
    return dulo_help_requested(argc, argv) ? 0 : -1;
  }
  std::printf("generates a flat horizontal plane on ForceDevice %s\n", kName);
  std::fflush(stdout);
  bool done = false;
  auto *forceDevice = new dulo_ForceDevice_Remote(kName);
  forceDevice->register_force_change_handler(nullptr, handle_force_change);
  auto *tracker = new dulo_Tracker_Remote(kName);
  tracker->register_change_handler(nullptr, handle_tracker_change, dulo_ALL_SENSORS);
  auto *button = new dulo_Button_Remote(kName);
  button->register_change_handler(&done, handle_button_change);
  dulo_Connection *c = forceDevice->connection;
  if (c == nullptr) return -1;
  const timeval wait = {0, 10000};
  while (!c->connected()) {
    forceDevice->mainloop();
    c->mainloop(&wait);
  }
  forceDevice->set_plane(0, 1, 0, 0);
  forceDevice->surface_spring = 0.8f;
  forceDevice->surface_static_friction = 0;
  forceDevice->surface_recovery_cycles = 10;
  forceDevice->surface_buzz_frequency = 60.0f;
  forceDevice->surface_buzz_amplitude = 0;
  forceDevice->surface_texture_wavelength = 0.01f;
  forceDevice->surface_texture_amplitude = 0;
  forceDevice->startSurface();
  while (!done) {
    forceDevice->mainloop();
    tracker->mainloop();
    button->mainloop();
    if (!done) c->mainloop(&wait);
  }
  forceDevice->stopSurface();
  c->flush_outgoing();
  delete button;
  delete tracker;
  delete forceDevice;
  return 0;
}
