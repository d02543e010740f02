// The byte protocol of the Ascension Flock of Birds: the set-up commands the
// driver sends, the bus status and crystal answers, the error codes, and the
// position/quaternion records with their scaling. Pure functions over bytes:
// no descriptors, clocks or logging.
//
// Record (seven words, each low byte first, then in group mode the bus
// address of the bird that sent it):
//   0..1   position x      8..9    quaternion q1 (x)
//   2..3   position y      10..11  quaternion q2 (y)
//   4..5   position z      12..13  quaternion q3 (z)
//   6..7   quaternion q0 (w)
//   14     (group mode) bus address, 1 ... 14
// Bit 7 of a byte is the phasing bit: set in the record's first byte only.
// A word is ((high << 7) | (low & 0x7F)) << 2 as a signed 16-bit value.
// Positions are word * 36 / 32768 inches (144 / 32768 with an extended
// range transmitter); quaternion components word / 32768.
#ifndef DULO_DRIVERS_TRACKERS_FLOCK_FLOCK_PROTOCOL_H
#define DULO_DRIVERS_TRACKERS_FLOCK_FLOCK_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_flock {

constexpr int kMaxBirds = 13;           // birds the driver is meant for
constexpr int kStatusLength = 14;       // bytes of the bus status answer
constexpr int kRecordLength = 14;       // a record without the address byte
constexpr int kGroupRecordLength = 15;  // with it
constexpr double kMetresPerInch = 0.0254;

// Single-byte commands.
constexpr char kPoint = 'B';     // one record (per bird in group mode); ends streaming
constexpr char kStream = '@';    // records without end
constexpr char kSleep = 'G';     // stop the transmitter
constexpr char kChange = 'P';    // change a parameter: P, parameter, value bytes
constexpr char kExamine = 'O';   // examine a parameter: O, parameter
constexpr char kPosQuat = ']';   // output position and quaternion (after an address prefix)
constexpr char kHemisphere = 'L';  // two hemisphere bytes follow

// Parameters of "P" and "O".
constexpr uint8_t kParamBusStatus = 0x24;    // examine: 14 status bytes, one per unit
constexpr uint8_t kParamCrystal = 0x02;      // examine: crystal MHz, 0
constexpr uint8_t kParamRateCount = 0x06;    // examine: count, low byte first
constexpr uint8_t kParamErrorCode = 0x10;    // examine: code, address
constexpr uint8_t kParamGroupMode = 0x23;    // change: 1 byte, 1 on
constexpr uint8_t kParamAutoConfig = 0x32;   // change: 1 byte, the number of units

// The address prefix of a command for the unit at bus address `address`.
constexpr uint8_t address_prefix(int address) {
  return static_cast<uint8_t>(0xF0 + address);
}

// The two hemisphere bytes of code 1 ... 5; any other code 0x00 0x00.
void hemisphere_bytes(int hemisphere, uint8_t out[2]);

// "P" 0x32 and the number of units (birds + the transmitter, if any).
std::string auto_config_command(int units);

// The set-up block sent in one write: group mode on, then position and
// quaternion output for every bird, then every bird's hemisphere. Bird i
// (from 1) is at bus address i + use_ert. 3 + 2 * birds + 4 * birds bytes.
std::string command_block(int birds, int use_ert, int hemisphere);

// "O" and the parameter.
std::string examine_command(uint8_t parameter);

// One 16-bit word of a record.
int16_t word_value(uint8_t low, uint8_t high);
// Its two bytes (the phasing bit clear), for encoding.
void word_bytes(int16_t value, uint8_t out[2]);

// Index of the first byte after byte 0 of `buf[0 .. len)` that has the
// phasing bit set, or -1 when none has: a record with such a byte lost bytes
// and the marked byte begins the next record.
int misplaced_phasing_byte(const uint8_t *buf, size_t len);

// A decoded record.
struct Record {
  double position[3] = {0, 0, 0};        // metres
  double orientation[4] = {0, 0, 0, 1};  // x, y, z, w
  int address = 0;                       // group mode: the last byte; else 0
};

// Decodes a record of kRecordLength bytes (group mode: kGroupRecordLength,
// the last being the address). False, leaving *out alone, when the length is
// wrong, byte 0 lacks the phasing bit or a later byte has it.
bool decode_record(const uint8_t *buf, size_t len, bool group_mode, bool use_ert, Record *out);

// The sensor of a record from bus address `address`: address - 1 - use_ert.
// True only for the addresses of the configured birds, 1 + use_ert ...
// birds + use_ert.
bool sensor_from_address(int address, int birds, int use_ert, int *sensor);

// One byte of the bus status answer.
struct UnitStatus {
  bool accessible = false;  // 0x80
  bool running = false;     // 0x40
  bool receiver = false;    // 0x20 (else a transmitter)
};
UnitStatus unit_status(uint8_t byte);
uint8_t status_byte(const UnitStatus &status);

// Measurements per second from the crystal (MHz) and the count:
// 1000 / ((8 / crystal) * count / 1000 * 4 + 0.3). False, with 1.0, for a
// crystal of 0 (the answer is not usable).
bool measurement_rate(uint8_t crystal, uint16_t count, double *hz);

// The text of an error code ("...No Errors Have Occurred"); code 13 names
// the address in the low four bits of `address_byte`.
std::string error_text(unsigned code, unsigned address_byte);

// A record's content in the device's units, for encoding.
struct DeviceSample {
  float position_in[3] = {0, 0, 0};
  float quat_wxyz[4] = {1, 0, 0, 0};
};

// The record of `sample`: 14 bytes, plus the address byte when `address` is
// 0 or more. Values outside the words' range are clamped.
std::string encode_record(const DeviceSample &sample, bool use_ert, int address);

}  // namespace dulo_flock

#endif
