// The design both I2C inertial sensor boards share: the chips configured
// once at construction with single register writes, then polled every
// read interval with 6-byte block reads (three 16-bit little-endian axes
// each), published as the first 11 channels of an analog server. A board
// is its table of writes and polls (i2c_board_table.h).
//
// A bus that cannot be opened, or a write that fails, leaves the driver
// idle with its messages (no further writes are tried). A poll that fails
// says which chip failed and reports nothing for that pass; the channels
// already read in it stay.
#ifndef DULO_DRIVERS_LINUX_INPUT_I2C_BOARD_H
#define DULO_DRIVERS_LINUX_INPUT_I2C_BOARD_H

#include <sys/time.h>

#include <memory>
#include <string>

#include "core/analog.h"
#include "drivers/linux_input/i2c_board_table.h"
#include "drivers/linux_input/i2c_bus.h"

class dulo_I2C_Board : public dulo_Analog_Server {
 public:
  static const int kChannels = 11;

  // Opens `path` on `bus` and configures the board. `read_interval`
  // seconds at least between two polls (0: every pass; a negative one
  // counts as 0).
  dulo_I2C_Board(const char *name, dulo_Connection *c, const char *path, double read_interval,
                 const dulo_input::BoardTable &table, std::unique_ptr<dulo_input::I2CBus> bus);
  ~dulo_I2C_Board() override;

  void mainloop() override;

  // Polls every chip now. 0 when all were read (and reported), else -1.
  int poll();

  int device_fd = -1;  // the bus's descriptor; -1 when idle
  double read_interval = 0;

 private:
  int configure();
  void go_idle();

  const dulo_input::BoardTable &table_;
  std::unique_ptr<dulo_input::I2CBus> bus_;
  std::string path_;
  timeval poll_mark_ = {0, 0};  // the last poll, on the deadline clock
};

#endif
