// The CerealBox fuzz entry: the box's report reader, already streaming, fed
// the bytes of a serial line.
//
// Mode bits: 0-1 button groups, 2-4 channels, 5-6 encoders (times 3, so 0,
// 3, 6, 9: the last is cut). One box per set-up is made on first use and
// kept.
#include <string>

#include "drivers/input_boxes/cerealbox/cerealbox.h"
#include "emulators/registry.h"

namespace {

// No such port: the box starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

dulo_CerealBox *cerealbox(dulo_Connection *c, uint8_t mode) {
  static dulo_CerealBox *made[128] = {};
  const int key = mode & 127;
  if (made[key] != nullptr) return made[key];
  const std::string name = "Box" + std::to_string(key);
  made[key] = new dulo_CerealBox(name.c_str(), c, kNoPort, 38400, 8 * (key & 3), (key >> 2) & 7,
                                 3 * ((key >> 5) & 3));
  return made[key];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  dulo_CerealBox *b = cerealbox(c, mode);
  b->serial_line().attach(fd, false);
  b->state = dulo_BOX_SYNCING;
  b->buffer_count = 0;
  b->expected_length =
      dulo_cerealbox::report_length({b->num_buttons, b->num_channels, b->num_encoders});
  dulo_emu::fuzz_pump(fd, 4096, [b] { return b->state == dulo_BOX_RESETTING ? 0 : b->get_report(); });
  b->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("cerealbox", feed);

}  // namespace
