// The Zaber actuators' binary protocol, as pure functions over bytes.
//
// Every packet, in both directions, is six bytes: the unit number (0
// addresses every unit of the chain), the command, and a signed 32-bit
// data word, least significant byte first:
//     02 14 C4 09 00 00     unit 2, command 20 (move absolute), data 2500
// A unit answers a command with a packet of its own number, usually the
// command's number and its position; command 255 is a unit's error reply
// (its data is an error code, not a position).
#ifndef DULO_DRIVERS_INSTRUMENTS_ZABER_ZABER_PROTOCOL_H
#define DULO_DRIVERS_INSTRUMENTS_ZABER_ZABER_PROTOCOL_H

#include <cstdint>
#include <string>

namespace dulo_zaber {

const int kPacketSize = 6;
const int kMaxUnits = 128;  // channels a chain can report

// Commands the driver sends or reads.
const uint8_t kHome = 1;
const uint8_t kRenumber = 2;
const uint8_t kMoveTracking = 10;
const uint8_t kMoveAbsolute = 20;
const uint8_t kStop = 23;  // answered with the position: the probe and the poll
const uint8_t kSetMode = 40;
const uint8_t kSetSpeed = 41;
const uint8_t kSetAcceleration = 42;
const uint8_t kError = 255;

struct Packet {
  uint8_t unit = 0;
  uint8_t command = 0;
  int32_t data = 0;
};

// The six bytes of a packet.
void encode(const Packet &p, uint8_t out[kPacketSize]);
std::string encode(const Packet &p);
// The packet held by six bytes.
Packet decode(const uint8_t bytes[kPacketSize]);
// The little-endian signed data word of four bytes.
int32_t data_of(const uint8_t bytes[4]);

// What a packet read from the chain means to the driver.
enum class Reply {
  kPosition,    // commands 1, 10, 20, 23: data is the unit's position
  kOutOfRange,  // command 255: the unit refused a value; data is its error code
  kOther,       // anything else: not understood
};
Reply classify(uint8_t command);

// A client's value as the data word of a move: truncated toward zero; false
// when it is not finite or does not fit 32 bits.
bool move_data(double value, int32_t *data);

}  // namespace dulo_zaber

#endif
