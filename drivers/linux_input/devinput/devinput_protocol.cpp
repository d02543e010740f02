/*
 * Implements the pure event rules. parse_mode maps a type word to a Mode, and button_index maps a
 * key code to a button of the layout. PassAccumulator::take applies one record to a DeviceState,
 * using per-pass flags to sum relative deltas and to defer a button's second change.
 */
#include "drivers/linux_input/devinput/devinput_protocol.h"

#include <cstring>

namespace dulo_devinput {

bool parse_mode(const char *word, Mode *mode) {
  if (word == nullptr) return false;
  if (std::strcmp(word, "keyboard") == 0) {
    *mode = Mode::kKeyboard;
  } else if (std::strcmp(word, "relative") == 0) {
    *mode = Mode::kRelative;
  } else if (std::strcmp(word, "absolute") == 0) {
    *mode = Mode::kAbsolute;
  } else {
    return false;
  }
  return true;
}

int button_index(const Layout &layout, unsigned code) {
  // Widened to long so that subtracting 0x110 cannot wrap: in the pointer modes code 0x10F gives
  // -1 and is refused, and 0x15F gives 79.
  long index = code;
  if (layout.mode != Mode::kKeyboard) index -= static_cast<long>(kFirstPointerButton);
  if (index < 0 || index >= layout.buttons || index >= kButtonSlots) return -1;
  return static_cast<int>(index);
}

bool PassAccumulator::take(const input_event &e, DeviceState *s) {
  // Clamped to kChannelSlots so that a layout with more channels cannot index past the value
  // arrays.
  const int channels = layout_.channels < kChannelSlots ? layout_.channels : kChannelSlots;
  switch (e.type) {
    case EV_ABS:
      // Relative mode has no scale for absolute axes: they are ignored.
      if (layout_.mode == Mode::kAbsolute && e.code < channels) {
        s->values[e.code] = (e.value - layout_.abs_offset) / layout_.abs_scale;
      }
      return true;
    case EV_REL:
      if (e.code < channels) {
        // The first delta of an axis in a pass replaces the last pass's sum, and later ones add to
        // it: 5, 5 and -3 give 7.
        if (!moved_[e.code]) s->values[e.code] = 0;
        s->values[e.code] += e.value;
        moved_[e.code] = true;
        relative_moved_ = true;
      }
      return true;
    case EV_KEY: {
      const int index = button_index(layout_, e.code);
      if (index < 0) return true;
      // 1 press, 0 release, 2 automatic repeat.
      const unsigned char state = static_cast<unsigned char>(e.value & 0xFF);
      if (s->buttons[index] == state) return true;
      if (changed_[index]) return false;
      changed_[index] = true;
      s->buttons[index] = state;
      return true;
    }
    default:
      return true;
  }
}

}  // namespace dulo_devinput
