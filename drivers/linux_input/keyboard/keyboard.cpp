/*
 * A keyboard with no input source on this platform. It zeroes its button arrays and prints one
 * notice when built. Each mainloop pass serves the connection, then stamps the report time and
 * reports changes, of which there are none.
 */
#include "drivers/linux_input/keyboard/keyboard.h"

#include <sys/time.h>

#include <new>

#include "foundation/diagnostics.h"
#include "core/device_registry.h"

dulo_Keyboard::dulo_Keyboard(const char *name, dulo_Connection *c) : dulo_Button_Filter(name, c) {
  button_count = dulo_MAX_BUTTONS;
  // Current and previous states start equal, so report_changes has nothing to send.
  for (int i = 0; i < button_count; ++i) button_states[i] = previous_button_states[i] = 0;
  dulo_diagnostic("dulo_Keyboard:: Not implement on this architecture\n");
}

void dulo_Keyboard::mainloop() {
  server_mainloop();
  get_report();
}

int dulo_Keyboard::get_report() {
  gettimeofday(&report_time, nullptr);
  report_changes();
  return 0;
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration keyboard_registration(
    "dulo_Keyboard", {}, [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow) dulo_Keyboard(a.name(), c);
    });

}  // namespace
