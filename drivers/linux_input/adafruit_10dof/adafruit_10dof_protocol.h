// The Adafruit 10-DOF board on I2C: accelerometer at 0x19, gyroscope at
// 0x6B. Its configuration writes, its polls and their decoding.
//
//   channels 0-2  acceleration, raw 12-bit counts (the 16-bit value / 16)
//   channels 4-6  rotation rate, raw 16-bit counts
// Both chips send two's complement values.
#ifndef DULO_DRIVERS_LINUX_INPUT_ADAFRUIT_10DOF_ADAFRUIT_10DOF_PROTOCOL_H
#define DULO_DRIVERS_LINUX_INPUT_ADAFRUIT_10DOF_ADAFRUIT_10DOF_PROTOCOL_H

#include <cstdint>

#include "drivers/linux_input/i2c_board_table.h"

namespace dulo_adafruit_10dof {

const int kAccAddress = 0x19;
const int kGyroAddress = 0x6B;

// Signed, shifted right by 4 (arithmetically: -16 gives -1).
void decode_acc(const uint8_t bytes[6], double axes[3]);
// Signed, unscaled.
void decode_gyro(const uint8_t bytes[6], double axes[3]);

const dulo_input::BoardTable &board();

}  // namespace dulo_adafruit_10dof

#endif
