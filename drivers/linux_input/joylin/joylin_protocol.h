// The Linux joystick interface's event records (8 bytes, host order: a
// 32-bit time in ms, a signed 16-bit value, an 8-bit type, an 8-bit
// number) as channel and button changes, pure functions.
#ifndef DULO_DRIVERS_LINUX_INPUT_JOYLIN_JOYLIN_PROTOCOL_H
#define DULO_DRIVERS_LINUX_INPUT_JOYLIN_JOYLIN_PROTOCOL_H

#include <linux/joystick.h>

namespace dulo_joylin {

static_assert(sizeof(js_event) == 8, "js_event is 8 bytes");

const int kMaxAxes = 128;     // the analog device's channels
const int kMaxButtons = 256;  // the button device's buttons

enum class Kind { kAxis, kButton, kOther };

struct Change {
  Kind kind = Kind::kOther;
  int number = 0;
  double value = 0;  // an axis: about -1 .. 1; a button: 0 or the state byte
};

// The change an event makes. The initial-state flag (0x80) is ignored, so
// the states the device sends when opened count as ordinary events. Axes
// from 128 up are kOther.
Change decode_event(const js_event &e);

// An axis value scaled to about [-1, 1]: value / 32767.
inline double axis_value(int value) { return value / 32767.0; }

}  // namespace dulo_joylin

#endif
