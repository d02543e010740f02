// The Spaceball six-axis controller on a serial line: three translation and
// three rotation readings as six analog channels (-1 ... +1), its keys as
// twelve buttons, under one device name.
//
// reset() sends the initialisation string, slowly, and awaits no answer;
// the ball then streams packets (spaceball_protocol.h). A reset banner from
// the ball ('@') makes the driver send the string again. There is no
// watchdog: a silent ball is not noticed. A failed read or write is a
// device failure (dulo_Serial_Analog): the port is closed and reopened.
//
// Configuration line:
//   dulo_Spaceball <name> <port> <baud>
#ifndef DULO_DRIVERS_INPUT_BOXES_SPACEBALL_SPACEBALL_H
#define DULO_DRIVERS_INPUT_BOXES_SPACEBALL_SPACEBALL_H

#include <sys/time.h>

#include "core/button.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/input_boxes/serial_box_pattern.h"
#include "drivers/input_boxes/spaceball/spaceball_protocol.h"

class dulo_Spaceball : public dulo_Serial_Analog, public dulo_Button_Filter {
 public:
  // The first mainloop resets.
  dulo_Spaceball(const char *name, dulo_Connection *c, const char *port, int baud);

  void mainloop() override;

  // Writes the initialisation string, 5 ms before each byte. 0 (state
  // syncing), or -1 when the port is closed or a write failed (state stays
  // resetting, so the next pass tries again).
  virtual int reset();
  // Zeroes the current and previous buttons and channels.
  virtual void clear_values();
  // Reads what is waiting and handles every packet in it; sends the changed
  // values on every call. 1 when a packet completed during the call.
  virtual int get_report();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  // Changed analog values and buttons, stamped with `timestamp`.
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  // Every analog value and the changed buttons.
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  int num_buttons = dulo_spaceball::kButtons;
  int num_channels = dulo_spaceball::kChannels;
  dulo_spaceball::Framer framer;  // buffer, buffer_count, packet_type, ...
  int dot_buttons_seen = 0;
  int null_region = dulo_spaceball::kNullRegion;
  timeval timestamp = {0, 0};      // when the last packet completed
  timeval watchdog_mark = {0, 0};  // the same on the deadline clock

 private:
  void decode_packet();
};

#endif
