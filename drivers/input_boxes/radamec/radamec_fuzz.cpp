// The Radamec fuzz entry: the head's packet reader, already synchronised,
// fed the bytes of a serial line. One driver, made on first use and kept.
#include "drivers/input_boxes/radamec/radamec.h"
#include "emulators/registry.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

void feed(dulo_Connection *c, uint8_t, int fd) {
  static dulo_Radamec_SPI *head = new dulo_Radamec_SPI("Head0", c, kNoPort, 38400);
  head->serial_line().attach(fd, false);
  head->state = dulo_BOX_SYNCING;
  head->buffer_count = 0;
  dulo_emu::fuzz_pump(fd, 4096, [] {
    if (head->port_fd < 0) return 0;  // a read error closed the line
    if (head->state == dulo_BOX_RESETTING) head->state = dulo_BOX_SYNCING;  // past an 0xA3
    return head->get_report();
  });
  head->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("radamec", feed);

}  // namespace
