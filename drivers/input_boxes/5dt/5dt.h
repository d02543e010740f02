// The 5DT data glove on a serial line: five finger bends (0 ... 1) and,
// where the glove has them, pitch and roll (0 ... 180) as analog channels
// 1 ... 7 (channel 0 stays 0).
//
// A wired glove is identified ("A", "G") and then polled report by report
// ("C", mode 1) or told to stream ("D", mode 2). A glove on a 9600-baud
// line is a receive-only wireless glove: it streams ten-byte reports
// unasked and the driver locks on to their header and capability bytes.
// Every step is told to clients as a text message. A glove silent for 2 s
// while reading is reset. A failed read or write is a device failure
// (dulo_Serial_Analog).
//
// Configuration line:
//   dulo_5dt <name> <port> <baud> <mode> <ten_byte_reports (0 or 1)>
#ifndef DULO_DRIVERS_INPUT_BOXES_5DT_5DT_H
#define DULO_DRIVERS_INPUT_BOXES_5DT_5DT_H

#include <sys/time.h>

#include "drivers/input_boxes/5dt/5dt_protocol.h"
#include "drivers/input_boxes/serial_analog.h"

class dulo_5dt : public dulo_Serial_Analog {
 public:
  dulo_5dt(const char *name, dulo_Connection *c, const char *port, int baud, int mode,
           bool tenbytes);

  void mainloop() override;

  // 0, or -1 (stays resetting). A wireless glove that sent no header yet
  // returns 0 and stays resetting.
  virtual int reset();
  // Reads the rest of the report under way; sends it when complete.
  virtual void get_report();
  virtual void clear_values();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop
  // Prepares the next report (state 0).
  void syncing();
  // 0 when every byte went out, else -1 (a device failure).
  int send_command(const unsigned char *data, int length);

  bool wireless_notice_sent = false;
  bool wireless = false;
  bool wireless_ready_sent = false;
  int glove_state = -1;  // -1 resetting, 0 syncing, 1 reading
  int num_channels = dulo_fivedt::kChannels;
  int mode = 2;
  int expected_length = 9;
  unsigned char buffer[512] = {};
  int buffer_count = 0;
  bool ten_byte_reports = false;
  timeval timestamp = {0, 0};      // first bytes of the report under way
  timeval watchdog_mark = {0, 0};  // the same on the deadline clock

 private:
  void say(const char *text, int severity);
  int reset_wired();
  int reset_wireless();
  void read_failed();
};

#endif
