// An Adafruit 10-DOF board on a Linux I2C bus (/dev/i2c-1): raw
// acceleration on channels 0-2, raw rotation rate on 4-6 (channels 3, 9 and
// 10 unused), polled every read interval. The common design is
// dulo_I2C_Board's; the board's table is adafruit_10dof_protocol.h's.
//
// Configuration line:
//   dulo_Adafruit_10DOF <name> <i2c bus file> <read interval, seconds>
#ifndef DULO_DRIVERS_LINUX_INPUT_ADAFRUIT_10DOF_ADAFRUIT_10DOF_H
#define DULO_DRIVERS_LINUX_INPUT_ADAFRUIT_10DOF_ADAFRUIT_10DOF_H

#include <memory>

#include "drivers/linux_input/i2c_board.h"

class dulo_Adafruit_10DOF : public dulo_I2C_Board {
 public:
  dulo_Adafruit_10DOF(const char *name, dulo_Connection *c, const char *path,
                      double read_interval);
  // The same on `bus` instead of the kernel's.
  dulo_Adafruit_10DOF(const char *name, dulo_Connection *c, const char *path,
                      double read_interval, std::unique_ptr<dulo_input::I2CBus> bus);
};

#endif
