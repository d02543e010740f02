// The Arduino fuzz entry: the line reader and parser fed the bytes of a
// serial line. Mode bits 0-2: channels - 1. A line that does not parse
// resets the board, whose wait is kept short here.
#include <string>

#include "drivers/input_boxes/arduino/arduino.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static dulo_Streaming_Arduino *made[8] = {};
  const int key = mode & 7;
  if (made[key] == nullptr) {
    made[key] = new dulo_Streaming_Arduino("Board" + std::to_string(key), c,
                                           "/nonexistent/fuzz-serial-port", key + 1, 115200);
  }
  dulo_Streaming_Arduino *b = made[key];
  const double scale = dulo_time_scale();
  dulo_set_time_scale(0.0001);
  b->serial_line().attach(fd, false);
  b->state = dulo_BOX_SYNCING;
  b->line_buffer.clear();
  dulo_emu::fuzz_pump(fd, 4096, [b] { return b->state == dulo_BOX_RESETTING ? 0 : b->get_report(); });
  b->serial_line().detach();
  dulo_set_time_scale(scale);
}

dulo_emu::FuzzRegistration registration("arduino", feed);

}  // namespace
