// The event mouse's records as channels and buttons, a pure function over
// one batch of input_event records.
//
//   channel 0  REL_X (EV_REL code 0)        button 0  BTN_LEFT   (EV_KEY 0x110)
//   channel 1  REL_Y (code 1)               button 1  BTN_RIGHT  (0x111)
//   channel 2  REL_WHEEL (code 8)           button 2  BTN_MIDDLE (0x112)
#ifndef DULO_DRIVERS_LINUX_INPUT_EVENT_MOUSE_EVENT_MOUSE_PROTOCOL_H
#define DULO_DRIVERS_LINUX_INPUT_EVENT_MOUSE_EVENT_MOUSE_PROTOCOL_H

#include <linux/input.h>

namespace dulo_event_mouse {

const int kChannels = 3;
const int kButtons = 3;

// The channel of a relative axis code, or -1.
int channel_of(unsigned code);
// The button of a key code, or -1 (codes below BTN_LEFT and above
// BTN_MIDDLE included).
int button_of(unsigned code);

// Applies one batch: each channel becomes the sum of its axis's deltas in
// the batch (0 when the axis did not move), so that a batch's motion is
// reported once; a button takes the last press (1) or release (0) of the
// batch. Automatic repeats (2), other values, other codes and other types
// are skipped one record at a time. Returns true when any axis moved.
bool decode_batch(const input_event *events, int count, double channels[kChannels],
                  unsigned char buttons[kButtons]);

}  // namespace dulo_event_mouse

#endif
