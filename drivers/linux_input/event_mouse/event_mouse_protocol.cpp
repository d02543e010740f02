/*
 * Maps relative-axis and key codes onto the mouse's three channels and three buttons, and folds
 * one batch of records into them. decode_batch zeroes the channels first, so they hold only this
 * batch's motion. Buttons keep their state unless the batch presses or releases them.
 */
#include "drivers/linux_input/event_mouse/event_mouse_protocol.h"

namespace dulo_event_mouse {

int channel_of(unsigned code) {
  switch (code) {
    case REL_X:
      return 0;
    case REL_Y:
      return 1;
    case REL_WHEEL:
      return 2;
    default:
      return -1;
  }
}

int button_of(unsigned code) {
  // Because the code is unsigned, two bounds cover the whole range: 0x110 to 0x112 give 0 to 2,
  // and every other code gives -1.
  if (code < BTN_LEFT || code > BTN_LEFT + kButtons - 1) return -1;
  return static_cast<int>(code - BTN_LEFT);
}

bool decode_batch(const input_event *events, int count, double channels[kChannels],
                  unsigned char buttons[kButtons]) {
  bool moved = false;
  for (int i = 0; i < kChannels; ++i) channels[i] = 0;
  for (int i = 0; i < count; ++i) {
    const input_event &e = events[i];
    if (e.type == EV_KEY) {
      const int b = button_of(e.code);
      // A later record for the same button overwrites an earlier one in the batch.
      if (b >= 0 && (e.value == 0 || e.value == 1)) buttons[b] = static_cast<unsigned char>(e.value);
    } else if (e.type == EV_REL) {
      const int c = channel_of(e.code);
      if (c >= 0) {
        channels[c] += e.value;
        moved = true;
      }
    }
  }
  return moved;
}

}  // namespace dulo_event_mouse
