// The Atmel fuzz entry: the read and write exchanges of the command
// library, fed the board's side of the line. Mode bits 0-5 pick the
// register; bit 6 a write (of the register number) instead of a read.
#include "drivers/input_boxes/atmel/atmel_commands.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *, uint8_t mode, int fd) {
  const int reg = mode & 63;
  dulo_emu::fuzz_pump(fd, 4096, [fd, reg, mode] {
    const int r = (mode & 64) ? setRegister(fd, reg, reg) : getRegister(fd, reg);
    if (r > 255 || r == 6) __builtin_trap();  // a value is a byte; the descriptor is valid
    return 0;
  });
}

dulo_emu::FuzzRegistration registration("atmel", feed);

}  // namespace
