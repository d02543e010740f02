// The Atmel register board on a serial line: each channel is one byte
// register of the board that clients read (analog) and, where its mode
// allows, write (analog output).
//
// Channel modes: 101 read only, 102 read and write, 103 write only, any
// other not in use (the channel holds -1). Failures show in the channel's
// value: -21 read error, -22 write error, -23 value outside 0 ... 255, -24
// channel not writable.
//
// Nothing goes over the line until a client is connected; then every pass
// writes what clients asked for, reads the readable registers and reports
// every channel. A board that sends nothing for 3 s at a once-a-second
// check ends the server with a non-zero exit status.
//
// Configuration line:
//   dulo_Atmel <name> <port> <baud> <channels> <mode 0> ... <mode n-1>
// (baud 9600 or 38400; any other rate runs at 9600, with a warning).
#ifndef DULO_DRIVERS_INPUT_BOXES_ATMEL_ATMEL_H
#define DULO_DRIVERS_INPUT_BOXES_ATMEL_ATMEL_H

#include <sys/time.h>
#include <termios.h>

#include <functional>
#include <vector>

#include "core/analog.h"
#include "core/analog_output.h"

class dulo_Atmel : public dulo_Analog_Server, public dulo_Analog_Output_Server {
 public:
  enum Mode { kReadOnly = 101, kReadWrite = 102, kWriteOnly = 103 };
  enum Status { kNotSetUp = -200, kSetUp = 201, kRunning = 202 };

  // Opens the port, waits up to 5 s for the board, sets `channels`
  // channels with their modes. Null (having said why) when any step fails.
  static dulo_Atmel *Create(const char *name, dulo_Connection *c, const char *port, int baud,
                            int channels, const std::vector<int> &modes);
  // Closes the port, giving back its previous settings.
  ~dulo_Atmel() override;

  void mainloop() override;

  int atmel_status = kNotSetUp;
  int board_fd = -1;
  std::vector<int> channel_modes;
  timeval timestamp = {0, 0};
  timeval last_alive_check = {0, 0};  // deadline clock
  std::function<void()> on_board_lost;

 protected:
  dulo_Atmel(const char *name, dulo_Connection *c, int fd);
  void init_channel_mode(const std::vector<int> &modes);
  void mainloop_serial_io();
  bool Check_Serial_Alive();
  // The board is gone: says so, then calls on_board_lost when set (tests),
  // else ends the process with status 1.
  void board_lost();

 private:
  termios saved_settings_ = {};  // this board's port, before it was opened
};

#endif
