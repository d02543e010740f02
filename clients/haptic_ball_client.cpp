// haptic_ball_client: renders a 3 cm sphere at the origin on a haptic arm by
// keeping the surface plane tangent to the sphere under the tip. Three
// presses of the arm's button end it.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "clients/haptic_session.h"
#include "foundation/help_option.h"

namespace {

// Keeps the surface plane tangent to the sphere under the tip.
void follow_tip(dulo_HapticSession &session, const _dulo_TRACKERCB &t) {
  const float p[3] = {static_cast<float>(t.position[0]), static_cast<float>(t.position[1]),
                      static_cast<float>(t.position[2])};
  const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  session.force().set_plane(p[0], p[1], p[2], -0.03f * length);
  session.force().sendSurface();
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
  dulo_HapticSession session(name, follow_tip);
  if (session.connection() == nullptr) {
    std::fprintf(stderr, "haptic_ball_client: cannot open %s\n", name);
    return -1;
  }
  session.wait_until_connected();
  // Far away until the tip's first report places it.
  session.start_surface(100, 1.0f, sFric, dFric);

  std::printf("\n3cm sphere at the origin should be present always\n");
  std::printf("Press and release the Phantom button 3 times to exit\n");
  std::fflush(stdout);
  session.run();
  session.finish();
  return 0;
}
