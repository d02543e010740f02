// The Zaber chain's fuzz entry: the driver's packet reader, fed the bytes
// of a serial line (packets from units in and outside the chain, error
// replies, unknown commands, torn packets).
//
// Mode: the number of units the chain was counted with (0-127, then 128).
// One driver per count is made on first use and kept.
#include <string>

#include "drivers/instruments/zaber/zaber.h"
#include "emulators/registry.h"
#include "foundation/time_seam.h"

namespace {

// No such port: the driver starts without one and is given the line.
const char kNoPort[] = "/nonexistent/fuzz-serial-port";

dulo_Zaber *chain(dulo_Connection *c, uint8_t mode) {
  static dulo_Zaber *made[dulo_zaber::kMaxUnits + 1] = {};
  const int units = mode > dulo_zaber::kMaxUnits ? dulo_zaber::kMaxUnits : mode;
  if (made[units] == nullptr) {
    const std::string name = "Zaber" + std::to_string(units);
    made[units] = new dulo_Zaber(name.c_str(), c, kNoPort);
  }
  return made[units];
}

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  dulo_set_time_scale(0.001);
  dulo_Zaber *d = chain(c, mode);
  d->serial_line().attach(fd, false);
  d->state = 0;
  d->buffer_count = 0;
  d->channel_count = d->output_count = mode > dulo_zaber::kMaxUnits ? dulo_zaber::kMaxUnits : mode;
  dulo_emu::fuzz_pump(fd, 4096, [d] { return d->state == -1 ? 0 : d->get_report(); });
  d->serial_line().detach();
}

dulo_emu::FuzzRegistration registration("zaber", feed);

}  // namespace
