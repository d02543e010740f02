// The button part of two serial-mouse protocols, as pure functions.
//
// Type 0 (five-byte packets with a sync byte): a byte 0x80 ... 0x87 starts a
// packet and carries the buttons active-low: bit 2 left, bit 1 middle, bit 0
// right. The four movement bytes are not looked at.
//
// Type 1 (three-byte packets of 7-bit bytes, read on an 8-bit line so that
// the stop bit shows as bit 7): only 0xC0, 0xD0, 0xE0, 0xF0 count, with
// left = bit 5 and right = bit 4. The mouse has no middle-button bit: a
// packet that repeats the last buttons seen in an earlier pass toggles the
// middle button.
#ifndef DULO_DRIVERS_INPUT_BOXES_SERIALMOUSE_SERIALMOUSE_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_SERIALMOUSE_SERIALMOUSE_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_serialmouse {

enum MouseType { kMouseSystems = 0, kMicrosoft = 1 };

struct Buttons {
  int left = 0;
  int middle = 0;
  int right = 0;
  bool operator==(const Buttons &o) const {
    return left == o.left && middle == o.middle && right == o.right;
  }
};

// The decoder's memory between passes.
struct PassState {
  Buttons current;  // the states the driver publishes
  Buttons last;     // the states after the last pass that decoded a packet
};

// The state a freshly opened mouse starts in (type 1 remembers the middle
// button as pressed, so the first repeated packet releases it).
PassState initial_state(int type);

enum class ByteResult { kSkipped, kPacket, kUnknownType };

// Decodes one byte of a pass. `packet_seen` is the pass's flag (false at
// the start of a pass); it is set when the byte was a packet.
ByteResult decode_byte(int type, uint8_t byte, PassState *state, bool *packet_seen);
// Ends a pass: when a packet was seen, the current states become `last`.
void end_pass(PassState *state, bool packet_seen);

// Emulator side: the packet for a set of buttons (type 0: five bytes with
// zero movement; type 1: three bytes, the middle button not represented).
std::string encode_packet(int type, const Buttons &b);

}  // namespace dulo_serialmouse

#endif
