// The Immersion interface box on a serial line: up to 7 buttons, 8 analog
// inputs and 6 encoders, published as buttons, analog channels and dials
// under one device name.
//
// reset() finds the box by its echo handshake (up to 10 s), reads its
// identification texts and starts its data stream. Only the button byte
// of each packet is decoded: the analog and encoder bytes after it are
// read and skipped, so channels stay 0 and dials never turn. The read loop
// is the serial-input-box pattern with a 2 s watchdog. A failed read or
// write is a device failure (dulo_Serial_Analog).
//
// Configuration line:
//   dulo_ImmersionBox <name> <port> <baud> <buttons> <channels> <encoders>
#ifndef DULO_DRIVERS_INPUT_BOXES_IMMERSIONBOX_IMMERSIONBOX_H
#define DULO_DRIVERS_INPUT_BOXES_IMMERSIONBOX_IMMERSIONBOX_H

#include <sys/time.h>

#include "core/button.h"
#include "core/dial.h"
#include "drivers/input_boxes/immersionbox/immersionbox_protocol.h"
#include "drivers/input_boxes/serial_analog.h"
#include "drivers/input_boxes/serial_box_pattern.h"

class dulo_ImmersionBox : public dulo_Serial_Analog, public dulo_Button_Filter, public dulo_Dial {
 public:
  // Counts above 7 buttons, 8 channels, 6 encoders are cut (a line on
  // stderr each); negative counts count as 0.
  dulo_ImmersionBox(const char *name, dulo_Connection *c, const char *port, int baud,
                    int buttons, int channels, int encoders);

  void mainloop() override;

  virtual void clear_values();
  // 0 (syncing), or -1 (stays resetting); up to 10 s looking for the box.
  virtual int reset();
  // 1 when it sent a packet's buttons during this call.
  virtual int get_report();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  // 1 when the box answered the handshake within the seconds given.
  int syncBaudrate(double timeout_seconds);
  // Sends one identification command; with a destination, 1 when the box
  // answered it (its text, cut to 31 characters, goes there), else 0.
  int sendIboxCommand(unsigned char command, char *destination, double delay_seconds);

  int num_buttons = 0;
  int num_channels = 0;
  int num_encoders = 0;
  char ibox_name[32] = {};
  char ibox_comment[32] = {};
  char ibox_serial[32] = {};
  char ibox_product_id[32] = {};
  char ibox_model[32] = {};
  char ibox_version[32] = {};
  char ibox_params[32] = {};
  unsigned char command_byte = 0;
  unsigned char header_byte = 0x80;
  int packet_length = 0;
  timeval timestamp = {0, 0};      // the header byte of the last packet, or the reset
  timeval watchdog_mark = {0, 0};  // the same on the deadline clock
};

#endif
