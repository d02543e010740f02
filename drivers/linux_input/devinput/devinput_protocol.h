// What the kernel's input events do to a dulo_DevInput's channels and
// buttons, as pure functions over records (no device, no connection).
//
// Modes (the configuration's type word):
//   keyboard  no channels; key code N is button N (0 .. number - 1)
//   relative  63 channels from EV_REL codes; key codes 0x110 .. 0x15F (the
//             mouse and pointer buttons) are buttons 0 .. 79
//   absolute  15 channels from EV_ABS codes, (value - offset) / scale, and
//             EV_REL codes as in relative mode; buttons as in relative mode
#ifndef DULO_DRIVERS_LINUX_INPUT_DEVINPUT_DEVINPUT_PROTOCOL_H
#define DULO_DRIVERS_LINUX_INPUT_DEVINPUT_DEVINPUT_PROTOCOL_H

#include <linux/input.h>

namespace dulo_devinput {

enum class Mode { kKeyboard = 0, kRelative = 1, kAbsolute = 2 };

const int kRelativeChannels = 63;
const int kAbsoluteChannels = 15;
const int kPointerButtons = 80;
const int kMaxKeyboardButtons = 256;
const unsigned kFirstPointerButton = 0x110;  // the kernel's first mouse button
const int kChannelSlots = 128;
const int kButtonSlots = 256;

struct Layout {
  Mode mode = Mode::kKeyboard;
  int channels = 0;
  int buttons = 0;
  double abs_offset = 0.0;
  double abs_scale = 1.0;
};

// The mode of a type word ("keyboard", "relative", "absolute", compared
// exactly); false for any other word or null.
bool parse_mode(const char *word, Mode *mode);

// The button of key code `code`, or -1 when it is not one of the layout's.
int button_index(const Layout &layout, unsigned code);

// The values a pass works on.
struct DeviceState {
  double values[kChannelSlots] = {};
  unsigned char buttons[kButtonSlots] = {};
};

// Takes the events of one pass in order. Relative deltas of one axis are
// summed within the pass (an axis that moves keeps its sum in its channel
// until it moves in a later pass); absolute values replace. A second change
// of a button that already changed in this pass is refused, so that the
// pass reports the first change and the next pass the second: no click is
// lost between two reports.
class PassAccumulator {
 public:
  explicit PassAccumulator(const Layout &layout) : layout_(layout) {}

  // Applies `e` to `s`. False when `e` must wait for the next pass (nothing
  // changed); events of other types and out-of-range codes are taken and
  // change nothing.
  bool take(const input_event &e, DeviceState *s);
  // True once a relative event was taken: every channel's previous value is
  // then cleared so that the motion is reported even when it repeats.
  bool relative_moved() const { return relative_moved_; }

 private:
  const Layout layout_;
  bool moved_[kChannelSlots] = {};
  bool changed_[kButtonSlots] = {};
  bool relative_moved_ = false;
};

}  // namespace dulo_devinput

#endif
