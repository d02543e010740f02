// The inertia mouse: a hand-held inertial pointer on a serial line, as 6
// analog channels and 2 buttons (inertiamouse_protocol.h). Four channels
// become smoothed motion while button 0 is held; two are passed through.
//
// The serial-input-box loop (serial_box_pattern.h) without its watchdog: an
// idle mouse sends nothing and is never reset. reset() sends nothing; it
// clears the values and starts reading. An unknown record byte resets;
// a record without its newline is dropped with a message.
//
// Configuration line:
//   dulo_inertiamouse <name> <port> <baud>
#ifndef DULO_DRIVERS_INPUT_BOXES_INERTIAMOUSE_INERTIAMOUSE_H
#define DULO_DRIVERS_INPUT_BOXES_INERTIAMOUSE_INERTIAMOUSE_H

#include <sys/time.h>

#include "core/button.h"
#include "drivers/input_boxes/inertiamouse/inertiamouse_protocol.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/input_boxes/serial_box_pattern.h"

class dulo_inertiamouse : public dulo_Serial_Analog, public dulo_Button_Filter {
 public:
  dulo_inertiamouse(const char *name, dulo_Connection *c, const char *port, int baud);
  // A new object, or null when it cannot be made.
  static dulo_inertiamouse *create(const char *name, dulo_Connection *c, const char *port, int baud);

  void mainloop() override;
  virtual int reset();
  virtual void clear_values();
  virtual int get_report();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  int &mouse_state = state;  // the box loop's state under the mouse's name
  int num_buttons = dulo_inertia::kButtons;
  int num_channels = dulo_inertia::kChannels;
  int expected_length = 1;
  unsigned char buffer[512] = {};
  int buffer_count = 0;
  timeval timestamp = {0, 0};
  timeval watchdog_mark = {0, 0};
  double velocity[dulo_inertia::kChannels] = {};
  dulo_inertia::ChannelFilter filters[dulo_inertia::kFiltered];

 private:
  void text_error(const char *text);
  int decode_data();
};

#endif
