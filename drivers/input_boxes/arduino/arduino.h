// An Arduino board running the streaming sketch, on a serial line: up to 8
// analog inputs as analog channels, one report per text line received,
// each stamped with the time its line feed arrived (corrected for the
// characters read with it that came later).
//
// reset() waits 2.1 s for the board to restart, tells it the number of
// channels and takes its first character within 10 ms. A line that does not
// parse resets the board; so does 2 s without a character. A run of more
// than 1024 characters without a line feed is dropped with a message, and
// reading resumes after the next line feed. A failed read or write is a
// device failure (dulo_Serial_Analog).
//
// Configuration line:
//   dulo_Streaming_Arduino <name> <port> <channels> <baud>
#ifndef DULO_DRIVERS_INPUT_BOXES_ARDUINO_ARDUINO_H
#define DULO_DRIVERS_INPUT_BOXES_ARDUINO_ARDUINO_H

#include <sys/time.h>

#include <string>

#include "core/button.h"
#include "drivers/input_boxes/arduino/arduino_protocol.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/input_boxes/serial_box_pattern.h"

class dulo_Streaming_Arduino : public dulo_Serial_Analog, public dulo_Button_Filter {
 public:
  // More than 8 channels are cut to 8 with a warning; negative counts to 0.
  dulo_Streaming_Arduino(const std::string &name, dulo_Connection *c, const std::string &port,
                         int channels, int baud = 115200);

  void mainloop() override;

  // 0 (receiving), or -1 (state resetting).
  int reset();
  void clear_values();
  // 1 unless a read failed or a line did not parse (then 0, after a reset).
  virtual int get_report();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  int num_channels = 0;
  std::string line_buffer;
  timeval timestamp = {0, 0};      // the line's time, or the last character's
  timeval watchdog_mark = {0, 0};  // when the last character came (deadline clock)

 private:
  void fail_and_reset(const char *text);
  int baud_ = 115200;
  bool skipping_ = false;  // dropping a too-long run up to its line feed
};

#endif
