// An I2C bus as the sensor board drivers use it: open the bus device,
// address a chip, write one register byte, read a block of bytes. The
// kernel's bus (an /dev/i2c-N file and its ioctls) is one implementation;
// tests use a fake that holds register maps and fails on request.
#ifndef DULO_DRIVERS_LINUX_INPUT_I2C_BUS_H
#define DULO_DRIVERS_LINUX_INPUT_I2C_BUS_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dulo_input {

class I2CBus {
 public:
  virtual ~I2CBus() = default;
  // Opens the bus device read-write. 0, or -1 with errno.
  virtual int open(const char *path) = 0;
  virtual void close() = 0;
  // The open bus's descriptor, or -1.
  virtual int descriptor() const = 0;
  // Addresses the chip at a 7-bit address for the transfers that follow.
  // 0 or -1.
  virtual int select(int address) = 0;
  // Writes `value` into register `reg` of the selected chip. 0 or -1.
  virtual int write_register(uint8_t reg, uint8_t value) = 0;
  // Reads up to `wanted` bytes (at most 32) starting at `command` (a
  // register; bit 7 set asks the chip to step through its registers) into
  // `data`. The length the chip replied with, or -1 for a failed transfer.
  virtual int read_block(uint8_t command, uint8_t *data, int wanted) = 0;
};

// The kernel's bus: open(2), then I2C_SLAVE and I2C_SMBUS ioctls (byte-data
// writes, I2C block reads).
std::unique_ptr<I2CBus> make_kernel_i2c_bus();

}  // namespace dulo_input

#endif
