// The Spaceball fuzz entry: the packet reader, already streaming, fed the
// bytes of a serial line. An '@' banner resets the ball, which writes the
// initialisation string; the entry's line takes it. One ball, kept.
#include "drivers/input_boxes/spaceball/spaceball.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

void feed(dulo_Connection *c, uint8_t, int fd) {
  static dulo_Spaceball *ball = new dulo_Spaceball("Ball0", c, "/nonexistent/fuzz-serial-port", 9600);
  // The reset that a banner starts writes slowly: keep it short.
  const double scale = dulo_time_scale();
  dulo_set_time_scale(0.001);
  ball->serial_line().attach(fd, false);
  ball->state = dulo_BOX_SYNCING;
  dulo_emu::fuzz_pump(fd, 4096, [] { return ball->state == dulo_BOX_RESETTING ? 0 : ball->get_report(); });
  ball->serial_line().detach();
  dulo_set_time_scale(scale);
}

dulo_emu::FuzzRegistration registration("spaceball", feed);

}  // namespace
