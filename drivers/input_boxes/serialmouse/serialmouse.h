// The buttons of a serial mouse as a three-button device (0 left, 1 middle,
// 2 right); the movement is ignored. Two mouse protocols, chosen by the
// mouse type (serialmouse_protocol.h): 0 five-byte packets with a sync
// byte, 1 three-byte 7-bit packets whose middle button is a repeated packet.
//
// The driver opens its port itself. Without a port it says so once (a line
// at construction, one error text from the first pass) and never reports.
// Each pass reads what has arrived; a pass that decoded a packet stamps its
// reports with the time the pass read it.
//
// Configuration lines:
//   dulo_Button_SerialMouse <name> <port> <baud> <type>
//   dulo_Mouse <name>
#ifndef DULO_DRIVERS_INPUT_BOXES_SERIALMOUSE_SERIALMOUSE_H
#define DULO_DRIVERS_INPUT_BOXES_SERIALMOUSE_SERIALMOUSE_H

#include <sys/time.h>

#include "core/analog.h"
#include "core/button.h"
#include "drivers/input_boxes/serialmouse/serialmouse_protocol.h"
#include "drivers/serial_line.h"

typedef int dulo_MOUSETYPE;

class dulo_Button_SerialMouse : public dulo_Button_Filter {
 public:
  // A null port path or a port that cannot be opened leaves `status` -1.
  dulo_Button_SerialMouse(const char *name, dulo_Connection *c, const char *port, int baud,
                          dulo_MOUSETYPE type);
  ~dulo_Button_SerialMouse() override;

  void mainloop() override;
  // Reads and decodes every byte waiting now (nothing unless `status` is 1).
  void read();

  dulo_Serial_Line &serial_line() { return line_; }

 private:
  dulo_Serial_Line line_;

 public:
  char port_path[512] = {};
  int port_baud = 0;
  int &port_fd = line_.fd;
  int status = -1;  // -1 failed (no port), 1 running
  int last_left = 0;
  int last_middle = 0;
  int last_right = 0;
  dulo_MOUSETYPE mouse_type = 0;
  bool failure_reported = false;

 private:
  dulo_serialmouse::PassState decoder_;
  bool error_said_ = false;
};

// The mouse as two analog channels and three buttons. This build has no
// source for it: it says so once and then only serves its connection.
class dulo_Mouse : public dulo_Analog, public dulo_Button_Filter {
 public:
  dulo_Mouse(const char *name, dulo_Connection *c);
  void mainloop() override;
  virtual int get_report();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  virtual int report_changes(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
  virtual int report(dulo_uint32 class_of_service = dulo_CONNECTION_LOW_LATENCY);
#pragma GCC diagnostic pop

  timeval timestamp = {0, 0};
};

#endif
