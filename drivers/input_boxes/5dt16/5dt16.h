// The 16-sensor 5DT glove on a serial line, and the button device that
// turns its bends into buttons.
//
// dulo_5dt16 publishes the sixteen raw sensor readings (0 ... 65535) as
// analog channels 0 ... 15 (channel 16 stays 0). The glove streams data
// packets by itself; reset() waits up to 2-3 s for its information packet
// ("<I"). An information packet in the stream is skipped by realigning on
// the next packet. A glove silent for 2 s is reset.
//
// dulo_Button_5DT_Server listens as a client to an analog device of the
// same server (normally a dulo_5dt16) and presses button i while channel i
// is above its threshold.
//
// Configuration lines:
//   dulo_5dt16 <name> <port> <baud>
//   dulo_Button_5DT_Server <name> <analog_device> <t0> ... <t15>
#ifndef DULO_DRIVERS_INPUT_BOXES_5DT16_5DT16_H
#define DULO_DRIVERS_INPUT_BOXES_5DT16_5DT16_H

#include <sys/time.h>

#include <memory>

#include "core/analog.h"
#include "core/button.h"
#include "drivers/input_boxes/5dt16/5dt16_protocol.h"
#include "drivers/input_boxes/serial_analog.h"

class dulo_5dt16 : public dulo_Serial_Analog {
 public:
  dulo_5dt16(const char *name, dulo_Connection *c, const char *port, int baud);

  void mainloop() override;

  // Waits for "<I" and the information bytes, within 2-3 s (deadline
  // clock). 0 (reading), or -1 (stays resetting).
  virtual int reset();
  virtual void get_report();
  virtual void clear_values();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  int glove_state = -1;  // -1 resetting, 1 reading
  int num_channels = dulo_fivedt16::kChannels;
  int expected_length = dulo_fivedt16::kPacketLength;
  unsigned char buffer[512] = {};
  int buffer_count = 0;
  timeval timestamp = {0, 0};      // first bytes of the packet under way
  timeval watchdog_mark = {0, 0};  // the same on the deadline clock

 private:
  void say(const char *text, int severity);
};

class dulo_Button_5DT_Server : public dulo_Button_Filter {
 public:
  // Listens to `analog_name` on connection `c`.
  dulo_Button_5DT_Server(const char *name, const char *analog_name, dulo_Connection *c,
                         const double thresholds[16]);
  ~dulo_Button_5DT_Server() override;

  // Delivers the analog reports that came, then sends the buttons that
  // changed, stamped with this pass.
  void mainloop() override;

  double thresholds[16] = {};

 private:
  static void handle_analog_update(void *userdata, const _dulo_ANALOGCB info);
  std::unique_ptr<dulo_Analog_Remote> analog_;
};

#endif
