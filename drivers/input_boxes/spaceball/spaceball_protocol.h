// The character protocol of the Spaceball six-axis controller: packet
// framing with caret escapes, decoding of ball and key packets, and the
// encoders its emulator uses. Pure functions over bytes.
//
// A packet begins with a letter that gives its kind. Most have a fixed
// length; '@' (the reset banner) and 'E' (an error) end at a carriage
// return. A caret escapes the line's control characters: "^M", "^Q", "^S"
// stand for 0x0D, 0x11, 0x13 and "^^" for a caret.
#ifndef DULO_DRIVERS_INPUT_BOXES_SPACEBALL_SPACEBALL_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_SPACEBALL_SPACEBALL_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_spaceball {

constexpr int kButtons = 12;
constexpr int kChannels = 6;
constexpr int kNullRegion = 8;  // dead band of the axes in raw counts
constexpr size_t kBufferSize = 512;
constexpr int kToCarriageReturn = -1;  // packet_length: ends at a CR
constexpr uint8_t kCaret = '^';
constexpr uint8_t kCR = 0x0D;

// 33 bytes, each command followed by a carriage return.
extern const char kInitString[];
constexpr size_t kInitLength = 33;

// Length of the packet that `first` begins: a positive length, or
// kToCarriageReturn; 0 when the byte begins no packet (it is dropped).
int packet_length(uint8_t first);

// The packet assembler: escapes undone, packets framed by kind.
struct Framer {
  uint8_t buffer[kBufferSize] = {};
  int buffer_count = 0;
  int packet_type = 0;
  int expected_length = 0;
  int escape_pending = 0;

  enum class Event {
    kNone,        // byte taken (or dropped); no packet complete
    kStarted,     // byte began a packet, which is not complete yet
    kComplete,    // buffer[0 .. buffer_count) is a whole packet
    kOverflow,    // a CR-ended packet filled the buffer: it was dropped
  };
  // Takes one byte from the line. After kComplete the caller decodes the
  // packet and calls clear(). kStarted|kComplete for a one-byte packet is
  // reported as kComplete, with *started set.
  Event feed(uint8_t byte, bool *started);
  void clear();
};

// Six axis values of a 'D' packet of 16 bytes: signed 16-bit big-endian
// numbers at bytes 3, 5, ... 13, over 32768, zero within +-null_region;
// channels 2 and 5 negated. False when it is not a 'D' packet.
bool decode_ball(const uint8_t *packet, size_t len, int null_region, double out[kChannels]);

// Buttons of a '.' packet (new form): false unless byte 3 is a CR.
bool decode_dot_keys(const uint8_t *packet, size_t len, uint8_t out[kButtons]);
// Buttons 0 ... 8 of a 'K' packet (old form); buttons 9 ... 11 are left.
bool decode_old_keys(const uint8_t *packet, size_t len, uint8_t out[kButtons]);

// --- Encoders for an emulated ball ---

// A byte as it goes on the line: control characters and the caret escaped.
std::string escape(uint8_t byte);
// A 'D' packet for raw axis counts (before the driver's negations), period
// bytes 0, escaped.
std::string encode_ball(const int16_t raw[kChannels]);
// A '.' packet for 12 button states, escaped.
std::string encode_dot_keys(const uint8_t buttons[kButtons]);
// A 'K' packet with the given key bytes k1, k2, escaped.
std::string encode_old_keys(uint8_t k1, uint8_t k2);
// The reset banner the ball sends when it starts.
std::string banner();

}  // namespace dulo_spaceball

#endif
