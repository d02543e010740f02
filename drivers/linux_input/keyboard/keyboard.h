// The console keyboard as 256 buttons, one per key code. This platform gives
// it no keyboard source: the constructor says so, and every pass only
// re-stamps the report time and sends what changed (nothing does). Clients
// that ping it get the states of 256 released buttons. Keyboards on the
// Linux input layer are served by dulo_DevInput.
//
// Configuration line:
//   dulo_Keyboard <name>
#ifndef DULO_DRIVERS_LINUX_INPUT_KEYBOARD_KEYBOARD_H
#define DULO_DRIVERS_LINUX_INPUT_KEYBOARD_KEYBOARD_H

#include "core/button.h"

class dulo_Keyboard : public dulo_Button_Filter {
 public:
  dulo_Keyboard(const char *name, dulo_Connection *c);

  void mainloop() override;
  // Stamps the report time and sends the changed buttons. 0.
  virtual int get_report();
};

#endif
