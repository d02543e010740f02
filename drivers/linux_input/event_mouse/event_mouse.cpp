/*
 * Mouse driver over dulo_Event_Analog. Each pass serves clients; then, only while a client is
 * connected, it reads one batch, decodes it into channel values and button states, stamps both
 * report times and reports. After a batch with motion all analog values are sent, otherwise only
 * the changes, and buttons always go through change reporting.
 */
#include "drivers/linux_input/event_mouse/event_mouse.h"

#include <new>

#include "drivers/linux_input/event_mouse/event_mouse_protocol.h"
#include "core/device_registry.h"

using namespace dulo_event_mouse;

dulo_Event_Mouse::dulo_Event_Mouse(const char *name, dulo_Connection *c, const char *path)
    : dulo_Event_Analog(name, c, path), dulo_Button_Server(name, c, 1) {
  // The counts come from the protocol's constants; clear_values zeroes the current and the
  // previous arrays, so the first change report finds nothing to send.
  button_count = kButtons;
  channel_count = kChannels;
  gettimeofday(&timestamp, nullptr);
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  clear_values();
}

void dulo_Event_Mouse::clear_values() {
  for (int i = 0; i < kButtons; ++i) button_states[i] = previous_button_states[i] = 0;
  for (int i = 0; i < kChannels; ++i) values[i] = previous_values[i] = 0;
}

int dulo_Event_Mouse::process_mouse_data() {
  const int n = read_available_data();
  if (n <= 0) return 0;
  // decode_batch writes into values and button_states and tells whether motion was seen.
  moved_ = decode_batch(event_data.data(), n, values, button_states);
  gettimeofday(&timestamp, nullptr);
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  return 1;
}

void dulo_Event_Mouse::mainloop() {
  server_mainloop();
  dulo_Connection *c = dulo_Analog::connection;
  if (c == nullptr || !c->connected()) return;  // nothing is read without a client
  // Cleared before reading, so a pass that reads no records reports only changes.
  moved_ = false;
  process_mouse_data();
  // Motion equal to the last batch's is still new motion.
  if (moved_) {
    dulo_Analog::report(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
  } else {
    dulo_Analog::report_changes(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
  }
  dulo_Button::report_changes();
  c->mainloop(nullptr);
}

// ---- Configuration entry.

namespace {

// Configuration entry with one text argument, the event file path; a failed allocation returns
// null.
dulo_DeviceRegistration event_mouse_registration(
    "dulo_Event_Mouse", {dulo_arg_text("event_file")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_Event_Mouse *m = new (std::nothrow) dulo_Event_Mouse(a.name(), c, a.text("event_file"));
      return static_cast<dulo_Analog *>(m);
    });

}  // namespace
