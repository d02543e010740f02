// force_probe_client: walks through seven force demonstrations on a haptic
// arm, one per press of its button: a box with walls of different feel, a
// point, a line and a plane constraint, a force field, buzzing, and a cube.
// The force device, its tracker and its button share the one name given.
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/help_option.h"
#include "clients/force_probe_box.h"
#include "core/button.h"
#include "core/force_device.h"
#include "core/tracker.h"
#include "foundation/time_value.h"

namespace {

// Set once in main; the button and tracker handlers reach the device only through this pointer.
dulo_ForceDevice_Remote *g_forceDevice = nullptr;
// Index of the current demonstration, 0 to 6; main's loop ends when it reaches 7.
int g_state = 0;
// True between a press and its release; demonstrations only act while it is set.
bool g_active = false;
float g_xPos = 0, g_yPos = 0, g_zPos = 0;
// Tip position captured at the press, used as the centre of the box, constraints, field, buzz
// direction and cube.
float g_xCenter = 0, g_yCenter = 0, g_zCenter = 0;
// Identifier used both to build the cube and to remove it on release.
const dulo_int32 CUBE_ID = 0;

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

// The surface values every demonstration uses beside its own.
void set_common_surface(dulo_ForceDevice_Remote *fd) {
  // Zero buzz and texture amplitudes leave a plain surface whatever the buzz frequency and texture
  // wavelength.
  fd->surface_recovery_cycles = 10;
  fd->surface_buzz_frequency = 60.0f;
  fd->surface_buzz_amplitude = 0;
  fd->surface_texture_wavelength = 0.01f;
  fd->surface_texture_amplitude = 0;
}

// Runs on every tracker report while held: it picks the wall facing the tip's offset and sends
// that one wall as the surface plane. Example: tip 3 cm in +X gives d = (0.03, 0, 0), wall 3,
// plane (-1, 0, 0, cx + 0.02), which is x = cx + 0.02, with spring 1.0.
void box_step(dulo_ForceDevice_Remote *fd) {
  const float d[3] = {g_xPos - g_xCenter, g_yPos - g_yCenter, g_zPos - g_zCenter};
  const float centre[3] = {g_xCenter, g_yCenter, g_zCenter};
  const int wall = force_probe::wall_for(d[0], d[1], d[2]);
  float plane[4];
  force_probe::wall_plane(wall, centre, plane);
  fd->set_plane(plane[0], plane[1], plane[2], plane[3]);
  const force_probe::WallFeel feel = force_probe::feel_of(wall);
  fd->surface_spring = feel.spring;
  fd->surface_damping = feel.damping;
  fd->surface_static_friction = feel.friction;
  // Static and dynamic friction both take the wall's single friction value.
  fd->surface_dynamic_friction = feel.friction;
  set_common_surface(fd);
  fd->startSurface();
}

void buzz_step(dulo_ForceDevice_Remote *fd) {
  // Starts at zero, so the first report after the press sends the effect at once.
  static timeval last_sent = {0, 0};
  timeval now;
  gettimeofday(&now, nullptr);
  // Limits buzz updates to one per half second of interval measured by
  // dulo_TimevalDurationSeconds, rather than one per tracker report.
  if (dulo_TimevalDurationSeconds(now, last_sent) < 0.5) return;
  last_sent = now;
  float params[6];
  force_probe::buzz_for(g_xPos - g_xCenter, g_yPos - g_yCenter, g_zPos - g_zCenter, params);
  // Effect 0 gets buzz_for's six values: amplitude, frequency, 0.25 and the unit direction of the
  // offset.
  fd->setCustomEffect(0, params, 6);
  fd->startEffect();
}

void cube_step(dulo_ForceDevice_Remote *fd) {
  // Static, so the cube is built once per run, on the first tracker report after the seventh
  // press; later reports return at once.
  static bool made = false;
  if (made) return;
  made = true;
  fd->useGhost();
  fd->addObject(CUBE_ID, -1);
  // Corner i sits 0.02 from the centre along each axis with these signs, giving a cube 4 cm on a
  // side around the press point.
  static const int signs[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, -1, -1}, {1, -1, -1},
                                  {-1, 1, 1},  {1, 1, 1},  {-1, -1, 1},  {1, -1, 1}};
  for (int i = 0; i < 8; ++i) {
    fd->setObjectVertex(CUBE_ID, i, g_xCenter + 0.02f * signs[i][0],
                        g_yCenter + 0.02f * signs[i][1], g_zCenter + 0.02f * signs[i][2]);
  }
  // Two triangles per face over the eight corner indices, twelve for the six faces.
  static const int triangles[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
                                       {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5},
                                       {2, 6, 3}, {3, 6, 7}, {0, 1, 4}, {1, 5, 4}};
  for (int t = 0; t < 12; ++t) {
    fd->setObjectTriangle(CUBE_ID, t, triangles[t][0], triangles[t][1], triangles[t][2], -1, -1,
                          -1);
  }
  // Sends the vertices and triangles set above as one change to the object.
  fd->updateObjectTrimeshChanges(CUBE_ID);
}

void handle_tracker_change(void *, const _dulo_TRACKERCB t) {
  g_xPos = static_cast<float>(t.position[0]);
  g_yPos = static_cast<float>(t.position[1]);
  g_zPos = static_cast<float>(t.position[2]);
  // The position is stored even while idle, so that a press can capture it as the centre.
  if (!g_active) return;
  dulo_ForceDevice_Remote *fd = g_forceDevice;
  const float centre[3] = {g_xCenter, g_yCenter, g_zCenter};
  switch (g_state) {
    case 0:
      box_step(fd);
      break;
    case 1:
      // The constraint mode, spring and point are re-sent on every report while held; the release
      // handler disables the constraint with enableConstraint(0).
      fd->setConstraintMode(dulo_ForceDevice::POINT_CONSTRAINT);
      fd->setConstraintKSpring(100);
      fd->setConstraintPoint(centre);
      fd->enableConstraint(1);
      break;
    case 2: {
      // A line through the centre along z, so the tip can move freely only in z.
      const float up[3] = {0, 0, 1};
      fd->setConstraintMode(dulo_ForceDevice::LINE_CONSTRAINT);
      fd->setConstraintKSpring(300);
      fd->setConstraintLinePoint(centre);
      fd->setConstraintLineDirection(up);
      fd->enableConstraint(1);
      break;
    }
    case 3: {
      // Normal along z, so the tip is held to the x-y plane through the centre.
      const float up[3] = {0, 0, 1};
      fd->setConstraintMode(dulo_ForceDevice::PLANE_CONSTRAINT);
      fd->setConstraintKSpring(500);
      fd->setConstraintPlanePoint(centre);
      fd->setConstraintPlaneNormal(up);
      fd->enableConstraint(1);
      break;
    }
    case 4: {
      const float zero[3] = {0, 0, 0};
      // Only entry [2][0] is non-zero: the z force grows by 20 per unit of x offset, so 1 cm in +X
      // pushes 0.2 in +Z and 1 cm in -X pushes 0.2 in -Z.
      const float jacobian[3][3] = {{0, 0, 0}, {0, 0, 0}, {20, 0, 0}};
      fd->sendForceField(centre, zero, jacobian, 0.3f);
      break;
    }
    case 5:
      buzz_step(fd);
      break;
    case 6:
      cube_step(fd);
      break;
    default:
      break;
  }
}

// Lines printed on the press that starts each demonstration, indexed by g_state; each row ends at
// nullptr, and "" prints a blank line.
const char *const kPressLines[7][9] = {
    {"  -X wall will have low spring constant", "  +X wall will have high spring constant",
     "  -Y wall will have low friction", "  +Y wall will have high friction",
     "  -Z wall will have low damping", "  +Z wall will have high damping", "",
     "Release button to stop feeling inside box", nullptr},
    {"  You will be pulled back towards where you pressed the button", "",
     "Release button to stop point constraint", nullptr},
    {"  You will be able to pull along a line in the z direction", "",
     "Release button to stop line constraint", nullptr},
    {"  You will be able to pull along the x-y plane", "",
     "Release button to stop plane constraint", nullptr},
    {"  You will be pushed in Z while you are within the field",
     "  The push is in +Z when you move in +X, in -Z when you move in -X", "",
     "Release button to stop force field", nullptr},
    {"  Amplitude will increase as you move in +X, decrease as you move in -X",
     "  Frequency will increase as you move in +Y, decrease as you move in -Y",
     "  Direction will be towards where the button was pressed", "",
     "Release button to stop buzzing", nullptr},
    {"  A cube 4cm on a side will be created, centered at your start location.", "",
     "Release button to stop feeling the cube", nullptr},
};

void handle_button_change(void *, const _dulo_BUTTONCB b) {
  // After the seventh release, further button reports change nothing.
  if (g_state >= 7) return;
  dulo_ForceDevice_Remote *fd = g_forceDevice;
  if (b.pressed) {
    // A second press report while already active is ignored, so the centre stays where the first
    // press put it.
    if (g_active) return;
    g_active = true;
    g_xCenter = g_xPos;
    g_yCenter = g_yPos;
    g_zCenter = g_zPos;
    for (int i = 0; kPressLines[g_state][i] != nullptr; ++i) std::printf("%s\n", kPressLines[g_state][i]);
    std::fflush(stdout);
    return;
  }
  // A release with no press before it does nothing and does not advance the state.
  if (!g_active) return;
  g_active = false;
  const char *next = "";
  switch (g_state) {
    case 0:
      fd->stopSurface();
      next = "Press button to start point constraint";
      break;
    case 1:
      fd->enableConstraint(0);
      next = "Press button to line constraint";
      break;
    case 2:
      fd->enableConstraint(0);
      next = "Press button to start plane constraint";
      break;
    case 3:
      fd->enableConstraint(0);
      next = "Press button to start force field";
      break;
    case 4:
      fd->stopForceField();
      next = "Press button to start buzzing";
      break;
    case 5:
      fd->stopEffect();
      next = "Press button to start geometry cube!";
      break;
    case 6:
      fd->removeObject(CUBE_ID);
      next = "Qutting program!";
      break;
  }
  // The leading newline separates the prompt for the next demonstration, as the end-to-end test
  // expects.
  std::printf("\n%s\n", next);
  std::fflush(stdout);
  // The state advances only on a release; this is what moves the probe through the demonstrations
  // and, at 7, ends main's loop.
  ++g_state;
}

}  // namespace

int main(int argc, char *argv[]) {
  // Anything other than exactly one argument prints usage and returns -1; a single help argument
  // prints the same usage and returns 0.
  if (argc != 2 || dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s device_name\n", argv[0]);
    std::printf("   Example: %s Phantom@localhost\n", argv[0]);
    return argc == 2 ? 0 : -1;
  }
  const char *name = argv[1];
  std::printf("Connecting to %s:\n", name);
  std::fflush(stdout);
  auto *forceDevice = new dulo_ForceDevice_Remote(name);
  g_forceDevice = forceDevice;
  forceDevice->register_force_change_handler(nullptr, handle_force_change);
  auto *tracker = new dulo_Tracker_Remote(name);
  tracker->register_change_handler(nullptr, handle_tracker_change, dulo_ALL_SENSORS);
  auto *button = new dulo_Button_Remote(name);
  button->register_change_handler(nullptr, handle_button_change);
  dulo_Connection *c = forceDevice->connection;
  if (c == nullptr) {
    std::fprintf(stderr, "force_probe_client: cannot open %s\n", name);
    return -1;
  }
  // Passes wait on the connection for up to 10 ms rather than spin.
  const timeval wait = {0, 10000};
  // The first prompt is held back until the connection reports itself connected.
  while (!c->connected()) {
    forceDevice->mainloop();
    c->mainloop(&wait);
  }

  std::printf("Press forceDevice's first button to begin feeling inside a box\n");
  std::fflush(stdout);
  while (g_state != 7) {
    tracker->mainloop();
    button->mainloop();
    forceDevice->mainloop();
    // Once the final release sets g_state to 7, the 10 ms wait is skipped and the loop ends at
    // once.
    if (g_state != 7) c->mainloop(&wait);
  }
  // What the last release asked for goes out before the clients go.
  c->flush_outgoing();
  // The remotes are deleted in the reverse of their creation order.
  delete button;
  delete tracker;
  delete forceDevice;
  return 0;
}
