// A mouse read from its input-event file (named by its path), reported as
// three analog channels (X motion, Y motion, wheel: the motion of the last
// batch of records) and three buttons (left, right, middle). The file is
// only read while a client is connected; until then its events wait in the
// kernel.
//
// Configuration line:
//   dulo_Event_Mouse <name> <event file>
#ifndef DULO_DRIVERS_LINUX_INPUT_EVENT_MOUSE_EVENT_MOUSE_H
#define DULO_DRIVERS_LINUX_INPUT_EVENT_MOUSE_EVENT_MOUSE_H

#include <sys/time.h>

#include "core/button.h"
#include "drivers/linux_input/event_analog.h"

class dulo_Event_Mouse : public dulo_Event_Analog, public dulo_Button_Server {
 public:
  dulo_Event_Mouse(const char *name, dulo_Connection *c, const char *path);

  void mainloop() override;

  // Button states and channel values, current and previous, to 0.
  void clear_values();
  // Reads one batch and decodes it into the channels and buttons; 1 when a
  // batch was read, else 0.
  int process_mouse_data();

  timeval timestamp = {0, 0};  // time of the last decoded batch

 private:
  bool moved_ = false;  // the last batch moved an axis: report even equal motion
};

#endif
