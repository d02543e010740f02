// The byte protocol of the Dynasight optical position sensor (one target):
// the status request and its answer, the 8-byte position record, its checks
// and decoding, and the encoder a device emulator builds records with. Pure
// functions over bytes.
//
// Record (8 bytes). A status byte is any byte 0x80 ... 0x8F.
//   0     first status byte: bit 0 and bit 1 select the exponent,
//         exponent = bit0 + 4 * bit1 (0, 1, 4 or 5)
//   1     second status byte
//   2..3  x, signed 16 bits, high byte first
//   4..5  y
//   6..7  z
// Position = value * 2^exponent * 5e-05 metres.
#ifndef DULO_DRIVERS_TRACKERS_DYNASIGHT_DYNASIGHT_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_DYNASIGHT_DYNASIGHT_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_dynasight {

constexpr int kRecordLength = 8;
constexpr int kStatusAnswerLength = 8;
constexpr uint8_t kStatusRequest = 0x11;
constexpr uint8_t kCtrlC = 0x03;
constexpr double kMetresPerUnit = 5e-05;
constexpr int kMaxTargets = 13;

// The reset's stop sequence (three Ctrl-C and "4") and start sequence
// (three Ctrl-C and "0").
const char kStopSequence[] = "\x03\x03\x03" "4";
const char kStartSequence[] = "\x03\x03\x03" "0";

// Upper four bits 1000.
inline bool is_status_byte(uint8_t b) { return (b & 0xF0) == 0x80; }

// Exponent chosen by the first status byte: 0, 1, 4 or 5.
inline int exponent_of(uint8_t status) { return (status & 1) + 4 * ((status >> 1) & 1); }

// What get_status makes of the answer to the status request: -51 when
// nothing came, 0 for eight bytes whose first two both have bit 7 set, -1
// otherwise.
int status_result(const uint8_t *answer, int count);

enum class RecordCheck {
  kOk,
  kNoStatusBytes,   // byte 0 or byte 1 is not a status byte (dropped silently)
  kTwoStatusBytes,  // a coordinate pair is two status bytes
  kPassiveTarget,   // byte 0 bit 2 or 3 with byte 1 bit 1
};

// The checks of a complete record, in the driver's order.
RecordCheck check_record(const uint8_t *record);

// Position in metres of a record; false (nothing written) when byte 0 lacks
// bit 7.
bool decode_record(const uint8_t *record, double position[3]);

// The record of a position in metres: the smallest exponent that holds all
// three values, values rounded and clamped to 16 bits. A coordinate whose
// two bytes would both be status bytes has its low byte changed to 0x7F, so
// the record always passes check_record. `status_extra` is ORed into byte 0
// (bits 2 and 3), `second` is byte 1.
std::string encode_record(const double position[3], uint8_t status_extra = 0,
                          uint8_t second = 0x80);

// An answer to the status request that passes: eight bytes, the first two
// with bit 7 set.
std::string status_answer();

}  // namespace dulo_dynasight

#endif
