// The Magellan six-axis controller on a serial line: six axes as analog
// channels, nine keys as buttons, under one device name.
//
// reset() sends the reset commands slowly (the ordinary set, or the
// alternative one that some devices need) and checks the device's echo
// within 1 s; the device then streams packets (magellan_protocol.h). A byte
// that begins no known packet, or a switch into mouse mode, resets it.
// There is no watchdog. A failed read or write is a device failure
// (dulo_Serial_Analog).
//
// Configuration line:
//   dulo_Magellan <name> <port> <baud> [<alt_reset> (0 or 1, default 0)]
#ifndef DULO_DRIVERS_INPUT_BOXES_MAGELLAN_MAGELLAN_H
#define DULO_DRIVERS_INPUT_BOXES_MAGELLAN_MAGELLAN_H

#include <sys/time.h>

#include "core/button.h"
#include "drivers/input_boxes/magellan/magellan_protocol.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/input_boxes/serial_box_pattern.h"

class dulo_Magellan : public dulo_Serial_Analog, public dulo_Button_Filter {
 public:
  // Gives the device a second (on the time seam) before returning; the
  // first mainloop resets.
  dulo_Magellan(const char *name, dulo_Connection *c, const char *port, int baud, bool altreset);

  void mainloop() override;

  // 0 (state syncing), or -1 with a text message (state stays resetting).
  virtual int reset();
  virtual void clear_values();
  // 1 when it handled a complete packet during this call, else 0.
  virtual int get_report();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  bool alt_reset = false;
  int num_buttons = dulo_magellan::kButtons;
  int num_channels = dulo_magellan::kChannels;
  int expected_length = 0;
  unsigned char buffer[512] = {};
  int buffer_count = 0;
  int null_region = dulo_magellan::kNullRegion;
  timeval timestamp = {0, 0};      // when the current or last packet began
  timeval watchdog_mark = {0, 0};  // the same on the deadline clock

 private:
  int reset_failed(const char *text);
  int read_failed();
};

#endif
