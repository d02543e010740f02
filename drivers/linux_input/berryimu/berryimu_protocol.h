// The OzzMaker BerryIMU on I2C: accelerometer and magnetometer at 0x1E,
// gyroscope at 0x6A. Its configuration writes, its polls and their scales.
//
//   channels 0-2  acceleration, m/s^2   (0.000732 g a count)
//   channels 3-5  rotation rate, rad/s  (0.070 degrees/s a count)
//   channels 6-8  magnetic field, gauss (0.00048 a count)
#ifndef DULO_DRIVERS_LINUX_INPUT_BERRYIMU_BERRYIMU_PROTOCOL_H
#define DULO_DRIVERS_LINUX_INPUT_BERRYIMU_BERRYIMU_PROTOCOL_H

#include <cstdint>

#include "drivers/linux_input/i2c_board_table.h"

namespace dulo_berryimu {

const int kAccMagAddress = 0x1E;
const int kGyroAddress = 0x6A;

const double kAccScale = 0.000732 * 9.80665;
const double kGyroScale = 0.070 * 3.14159265358979323846 / 180.0;
const double kMagScale = 0.00048;

void decode_acc(const uint8_t bytes[6], double axes[3]);
void decode_gyro(const uint8_t bytes[6], double axes[3]);
void decode_mag(const uint8_t bytes[6], double axes[3]);

const dulo_input::BoardTable &board();

}  // namespace dulo_berryimu

#endif
