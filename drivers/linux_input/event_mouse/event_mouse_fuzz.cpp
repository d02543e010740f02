// The event mouse fuzz entry: arbitrary bytes as the records of its event
// file, batch by batch.
#include <unistd.h>

#include "drivers/linux_input/event_mouse/event_mouse.h"
#include "emulators/registry.h"
#include "foundation/event_reader.h"

namespace {

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static dulo_Event_Mouse *mouse = nullptr;
  if (mouse == nullptr) mouse = new dulo_Event_Mouse("FuzzMouse", c, "/nonexistent/fuzz-event");
  mouse->max_events = 1 + mode % 32;
  mouse->device_fd = dup(fd);  // the driver closes its own when the input ends
  dulo_emu::fuzz_pump(fd, 4096, [] {
    const int got = mouse->process_mouse_data();
    mouse->dulo_Analog::report_changes();
    mouse->dulo_Button::report_changes();
    return got;
  });
  if (mouse->device_fd >= 0) dulo_Event::dulo_close_event(mouse->device_fd);
  mouse->device_fd = -1;
}

dulo_emu::FuzzRegistration registration("event_mouse", feed);

}  // namespace
