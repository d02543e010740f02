// The Global Haptics Orb on a serial line: 30 buttons, and three rotary
// controls each published both as a dial (the steps turned since the last
// report) and as an analog value held between -1 and +1.
//
// reset() sends 0x81 and waits up to 2 s for 0xFC. The Orb then sends one
// byte per event. After 5 s without a byte the driver sends 0x81 on every
// pass; after 10 s it resets. All values start from zero again when the
// first client connects. A failed read or write is a device failure
// (dulo_Serial_Analog).
//
// Configuration line:
//   dulo_GlobalHapticsOrb <name> <port> <baud>
#ifndef DULO_DRIVERS_INPUT_BOXES_ORB_ORB_H
#define DULO_DRIVERS_INPUT_BOXES_ORB_ORB_H

#include <sys/time.h>

#include "core/button.h"
#include "core/dial.h"
#include "drivers/input_boxes/orb/orb_protocol.h"
#include "drivers/input_boxes/serial_analog.h"

class dulo_GlobalHapticsOrb : public dulo_Serial_Analog, public dulo_Button_Filter, public dulo_Dial {
 public:
  dulo_GlobalHapticsOrb(const char *name, dulo_Connection *c, const char *port, int baud);

  void mainloop() override;

  virtual void clear_values();
  // 0 (running), or -1 with a message (stays resetting).
  virtual int reset();
  // 1 when it handled a byte (sent, or ignored), else 0.
  virtual int get_report();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  int orb_state = -1;              // -1 resetting, 0 running
  timeval timestamp = {0, 0};      // the last byte received, or the last reset
  timeval watchdog_mark = {0, 0};  // the same on the deadline clock

 private:
  static int handle_firstConnection(void *userdata, dulo_HANDLERPARAM p);
  void say(const char *text, timeval when);
};

#endif
