// What distinguishes one I2C sensor board from another: the chips'
// configuration writes and the polls, with the decoding of each poll's six
// bytes. Pure data and pure functions.
#ifndef DULO_DRIVERS_LINUX_INPUT_I2C_BOARD_TABLE_H
#define DULO_DRIVERS_LINUX_INPUT_I2C_BOARD_TABLE_H

#include <cstdint>

namespace dulo_input {

// One configuration write: register `reg` of the chip at `address` gets
// `value`. `select_message` is said when the chip cannot be addressed,
// `failure_message` (with the bus path for its %s) when the write fails.
struct BoardWrite {
  int address;
  uint8_t reg;
  uint8_t value;
  const char *select_message;
  const char *failure_message;
};

// Three axes from the six bytes of a block read (X, Y, Z little-endian).
using AxisDecoder = void (*)(const uint8_t bytes[6], double axes[3]);

// One poll: the chip at `address`, a block read at `command`, the three
// axes decoded into channels `first_channel` .. + 2.
struct BoardPoll {
  int address;
  uint8_t command;
  AxisDecoder decode;
  int first_channel;
  const char *select_message;
  const char *read_message;
};

struct BoardTable {
  const char *open_message;  // with the bus path for its %s
  const BoardWrite *writes;
  int write_count;
  const BoardPoll *polls;
  int poll_count;
};

// The 16-bit little-endian value at bytes[2 * axis], as a signed number.
inline int16_t axis_word(const uint8_t bytes[6], int axis) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * axis] | (bytes[2 * axis + 1] << 8)));
}

}  // namespace dulo_input

#endif
