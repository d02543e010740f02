// The Tektronix plotter's fuzz entry: the driver's reply reader, running,
// fed the bytes of a serial line (replies, bad marks, partial replies).
// Mode bit 0 leaves a move pending at the start. One driver is made on
// first use and kept; its waits run at 1/1000.
#include "drivers/instruments/tek4662/tek4662.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  dulo_set_time_scale(0.001);
  static dulo_Poser_Tek4662 *plotter = new dulo_Poser_Tek4662("Plotter0", c, kNoPort);
  dulo_Poser_Tek4662 *d = plotter;
  d->serial_line().attach(fd, false);
  d->status = 1;
  d->buffer_count = 0;
  d->requests_outstanding = 0;
  d->move_pending = (mode & 1) != 0;
  d->watchdog_mark = dulo_deadline_now();
  dulo_emu::fuzz_pump(fd, 4096,
                      [d] { return d->status == 1 || d->status == 2 ? d->run_step() : 0; });
  d->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("tek4662", feed);

}  // namespace
