/*
 * Decodes mouse buttons one byte at a time and encodes packets for the emulator. `decode_byte`
 * writes into `state->current` and sets the pass's flag. `end_pass` then copies `current` into
 * `last`, which type 1 needs to spot a packet that repeats the previous pass.
 */
#include "drivers/input_boxes/serialmouse/serialmouse_protocol.h"

namespace dulo_serialmouse {

PassState initial_state(int type) {
  PassState s;
  s.last.middle = type == kMicrosoft ? 1 : 0;
  return s;
}

ByteResult decode_byte(int type, uint8_t byte, PassState *state, bool *packet_seen) {
  Buttons &b = state->current;
  switch (type) {
    case kMouseSystems:
      // Active-low: 0x83 has bit 2 clear, so left is 1 while middle and right are 0.
      if ((byte & 0xF8) != 0x80) return ByteResult::kSkipped;
      b.left = (byte & 0x04) ? 0 : 1;
      b.middle = (byte & 0x02) ? 0 : 1;
      b.right = (byte & 0x01) ? 0 : 1;
      *packet_seen = true;
      return ByteResult::kPacket;
    case kMicrosoft: {
      if ((byte & 0xC0) != 0xC0 || (byte & 0x0F) != 0) return ByteResult::kSkipped;
      const int left = (byte >> 5) & 1;
      const int right = (byte >> 4) & 1;
      // Toggling needs no earlier packet in this pass, so a second identical packet in the same
      // pass cannot toggle the middle back.
      if (left == state->last.left && right == state->last.right && !*packet_seen) {
        b.middle = state->last.middle == 0 ? 1 : 0;
      }
      b.left = left;
      b.right = right;
      *packet_seen = true;
      return ByteResult::kPacket;
    }
    default:
      return ByteResult::kUnknownType;
  }
}

void end_pass(PassState *state, bool packet_seen) {
  if (packet_seen) state->last = state->current;
}

std::string encode_packet(int type, const Buttons &b) {
  std::string p;
  if (type == kMouseSystems) {
    p.push_back(static_cast<char>(0x80 | (b.left ? 0 : 4) | (b.middle ? 0 : 2) | (b.right ? 0 : 1)));
    p.append(4, '\0');
  } else {
    p.push_back(static_cast<char>(0xC0 | (b.left ? 0x20 : 0) | (b.right ? 0x10 : 0)));
    // Both 0x80 bytes lack bit 6, so the decoder skips them.
    p.append(2, static_cast<char>(0x80));
  }
  return p;
}

}  // namespace dulo_serialmouse
