// haptic_ball_client: renders a 3 cm sphere at the origin on a haptic arm by
// keeping the surface plane tangent to the sphere under the tip. Three
// presses of the arm's button end it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/help_option.h"
#include "core/button.h"
#include "core/force_device.h"
#include "core/tracker.h"

namespace {

dulo_ForceDevice_Remote *forceDevice = nullptr;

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
  const float p[3] = {static_cast<float>(t.position[0]), static_cast<float>(t.position[1]),
                      static_cast<float>(t.position[2])};
  const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  forceDevice->set_plane(p[0], p[1], p[2], -0.03f * length);
  forceDevice->sendSurface();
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

bool read_number(const char *text, float *out) {
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  *out = static_cast<float>(v);
  return true;
}

int usage(const char *program) {
  std::printf("Usage: %s sFric dFric device_name\n", program);
  std::printf("   Example: %s 0.1 0.1 Phantom@myhost\n", program);
  return -1;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc == 2 && dulo_help_requested(argc, argv)) {
    usage(argv[0]);
    return 0;
  }
  float sFric = 0, dFric = 0;
  if (argc != 4 || !read_number(argv[1], &sFric) || !read_number(argv[2], &dFric)) {
    return usage(argv[0]);
  }
  const char *name = argv[3];
  std::printf("Connecting to %s: sFric, dFric= %f %f\n", name, sFric, dFric);
  std::fflush(stdout);
  bool done = false;
  forceDevice = new dulo_ForceDevice_Remote(name);
  forceDevice->register_force_change_handler(nullptr, handle_force_change);
  auto *tracker = new dulo_Tracker_Remote(name);
  tracker->register_change_handler(nullptr, handle_tracker_change, dulo_ALL_SENSORS);
  auto *button = new dulo_Button_Remote(name);
  button->register_change_handler(&done, handle_button_change);
  dulo_Connection *c = forceDevice->connection;
  if (c == nullptr) {
    std::fprintf(stderr, "haptic_ball_client: cannot open %s\n", name);
    return -1;
  }
  const timeval wait = {0, 10000};
  while (!c->connected()) {
    forceDevice->mainloop();
    c->mainloop(&wait);
  }
  forceDevice->set_plane(0, 1, 0, 100);
  forceDevice->surface_spring = 1.0f;
  forceDevice->surface_static_friction = sFric;
  forceDevice->surface_dynamic_friction = dFric;
  forceDevice->surface_recovery_cycles = 10;
  forceDevice->surface_buzz_frequency = 60.0f;
  forceDevice->surface_buzz_amplitude = 0;
  forceDevice->surface_texture_wavelength = 0.01f;
  forceDevice->surface_texture_amplitude = 0;
  forceDevice->startSurface();

  std::printf("\n3cm sphere at the origin should be present always\n");
  std::printf("Press and release the Phantom button 3 times to exit\n");
  std::fflush(stdout);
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
