// The board's fuzz entry: arbitrary bytes as the chips' replies on the fake
// bus, 32 bytes a poll; the mode byte sets the reply length the chips claim
// (6 = well formed) and which chip fails its reads.
#include <unistd.h>

#include <memory>

#include "drivers/linux_input/berryimu/berryimu.h"
#include "drivers/linux_input/fake_i2c_bus.h"
#include "emulators/registry.h"

namespace {

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static std::shared_ptr<dulo_input::FakeI2CState> bus;
  static dulo_OzzMaker_BerryIMU *board = nullptr;
  if (board == nullptr) {
    bus = std::make_shared<dulo_input::FakeI2CState>();
    bus->chips[0x1E] = {};
    bus->chips[0x6A] = {};
    board = new dulo_OzzMaker_BerryIMU("FuzzBerryIMU", c, "/dev/i2c-fuzz", 0.0,
                       std::make_unique<dulo_input::FakeI2CBus>(bus));
  }
  bus->reply_length.clear();
  bus->refuse_read.clear();
  if ((mode & 7) != 0) bus->reply_length[(mode & 8) != 0 ? 0x6A : 0x1E] = mode & 7;
  if ((mode & 16) != 0) bus->refuse_read.insert((mode & 32) != 0 ? 0x6A : 0x1E);
  dulo_emu::fuzz_pump(fd, 4096, [fd] {
    uint8_t bytes[32];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) return 0;
    for (ssize_t i = 0; i < n; ++i) {
      bus->chips[i % 2 == 0 ? 0x1E : 0x6A][(0x08 + i / 2 * 2) & 0xFF] = bytes[i];
      bus->chips[i % 2 == 0 ? 0x6A : 0x1E][(0x28 + i / 2) & 0xFF] = bytes[i];
    }
    board->poll();
    return 1;
  });
}

dulo_emu::FuzzRegistration registration("berryimu", feed);

}  // namespace
