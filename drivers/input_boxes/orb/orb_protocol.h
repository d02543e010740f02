// The byte protocol of the Global Haptics Orb: one byte per event, a press
// or release code for one of 30 buttons or a step of one of three
// rotations; 0x81 asks for a reset, answered 0xFC. Pure functions.
#ifndef DULO_DRIVERS_INPUT_BOXES_ORB_ORB_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_ORB_ORB_PROTOCOL_H

#include <cstdint>

namespace dulo_orb {

constexpr int kButtons = 30;
constexpr int kRotations = 3;
constexpr uint8_t kResetChar = 0x81;
constexpr uint8_t kResetAck = 0xFC;
constexpr uint8_t kReleaseOffset = 0x30;

struct Event {
  enum Kind { kButton, kRotation, kIgnored, kUnknown } kind = kUnknown;
  int index = 0;       // button or rotation
  bool pressed = false;
  double step = 0;     // rotation: +-1/15 (rotation 0) or +-1/164
};

Event decode(uint8_t byte);

// The code that presses or releases a button (0 when out of range), and
// that steps a rotation up or down.
uint8_t button_code(int button, bool pressed);
uint8_t rotation_code(int rotation, bool up);

}  // namespace dulo_orb

#endif
