/*
 * Placeholder button device for digital input lines. The constructor sizes the button set and
 * reports that data-acquisition support is not built in. Each mainloop only serves the connection
 * and reports changes; the test expects no button reports from it.
 */
#include "drivers/input_boxes/ni_dio24/ni_dio24.h"

#include <new>

#include "foundation/diagnostics.h"
#include "core/device_registry.h"

dulo_Button_NI_DIO24::dulo_Button_NI_DIO24(const char *name, dulo_Connection *c, int numChannels)
    : dulo_Button_Filter(name, c) {
  setNumChannels(numChannels);
  // A null connection is only reported; construction carries on.
  if (connection == nullptr) dulo_diagnostic("dulo_Button_NI_DIO24: Can't get connection!\n");
  dulo_diagnostic(
      "dulo_Button_NI_DIO24::dulo_Button_NI_DIO24(): Not compiled into DULO, edit dulo_Configure "
      "and define DULO_USE_NATIONAL_INSTRUMENTS_MX and then recompile DULO.\n");
}

int dulo_Button_NI_DIO24::setNumChannels(int n) {
  // For example, 0, -2 and 25 give 24; 8 gives 8; 1 and 24 are kept as the bounds.
  button_count = (n >= 1 && n <= dulo_Button_NI_DIO24_CHANNEL_MAX) ? n : dulo_Button_NI_DIO24_CHANNEL_MAX;
  set_all_momentary();
  return button_count;
}

void dulo_Button_NI_DIO24::mainloop() {
  server_mainloop();
  report_changes();
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration ni_dio24_registration(
    "dulo_Button_NI_DIO24", {dulo_arg_int("channels")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With nothrow, a failed allocation reaches the registry as nullptr instead of throwing.
      return new (std::nothrow) dulo_Button_NI_DIO24(a.name(), c, a.integer("channels"));
    });

}  // namespace
