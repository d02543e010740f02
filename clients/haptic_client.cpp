// haptic_client: renders a flat horizontal floor (the plane y = 0) on the
// haptic arm Tracker0 of this machine until its button has been pressed
// three times.
#include <cstdio>

#include "clients/haptic_session.h"
#include "foundation/help_option.h"

namespace {

const char kName[] = "Tracker0@localhost";

}  // namespace

int main(int argc, char *argv[]) {
  if (argc > 1) {
    std::printf("Usage: %s\n   Renders a floor on %s; three button presses end it.\n", argv[0],
                kName);
    return dulo_help_requested(argc, argv) ? 0 : -1;
  }
  std::printf("generates a flat horizontal plane on ForceDevice %s\n", kName);
  std::fflush(stdout);
  dulo_HapticSession session(kName);
  if (session.connection() == nullptr) return -1;
  session.wait_until_connected();
  session.start_surface(0, 0.8f, 0, 0);
  session.run();
  session.finish();
  return 0;
}
