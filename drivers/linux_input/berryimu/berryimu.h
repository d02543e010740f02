// An OzzMaker BerryIMU on a Linux I2C bus (/dev/i2c-1): acceleration (m/s^2)
// on channels 0-2, rotation rate (rad/s) on 3-5, magnetic field (gauss) on
// 6-8, channels 9 and 10 unused, polled every read interval. The common
// design is dulo_I2C_Board's; the board's table is berryimu_protocol.h's.
//
// Configuration line:
//   dulo_OzzMaker_BerryIMU <name> <i2c bus file> <read interval, seconds>
#ifndef DULO_DRIVERS_LINUX_INPUT_BERRYIMU_BERRYIMU_H
#define DULO_DRIVERS_LINUX_INPUT_BERRYIMU_BERRYIMU_H

#include <memory>

#include "drivers/linux_input/i2c_board.h"

class dulo_OzzMaker_BerryIMU : public dulo_I2C_Board {
 public:
  dulo_OzzMaker_BerryIMU(const char *name, dulo_Connection *c, const char *path,
                         double read_interval);
  // The same on `bus` instead of the kernel's.
  dulo_OzzMaker_BerryIMU(const char *name, dulo_Connection *c, const char *path,
                         double read_interval, std::unique_ptr<dulo_input::I2CBus> bus);
};

#endif
