/*
 * Decodes one joystick record. The init flag is masked off, so initial states decode exactly like
 * later events.
 */
#include "drivers/linux_input/joylin/joylin_protocol.h"

namespace dulo_joylin {

Change decode_event(const js_event &e) {
  Change c;
  c.number = e.number;
  switch (e.type & ~JS_EVENT_INIT) {
    case JS_EVENT_AXIS:
      // An axis at or beyond kMaxAxes decodes as the default kOther with number 0, so it never
      // names an out-of-range channel.
      if (e.number >= kMaxAxes) return Change{};
      c.kind = Kind::kAxis;
      c.value = axis_value(e.value);
      break;
    case JS_EVENT_BUTTON:
      c.kind = Kind::kButton;
      c.value = static_cast<unsigned char>(e.value & 0xFF);
      break;
    default:
      return Change{};
  }
  return c;
}

}  // namespace dulo_joylin
