// The byte protocol of the BG Systems CerealBox: identification, the
// configuration command, report framing and decoding, and the encoders a
// device emulator answers with. Pure functions over bytes: no descriptors,
// clocks or logging.
//
// Every data byte carries 4 or 6 bits offset by 0x21 ('!'). A report of G
// button groups (8 buttons each), A analog channels and E encoders:
//   0          'p'
//   1          2·G button bytes, four buttons each, highest buttons first
//   1+2G       2·A analog bytes: high 6 bits, low 6 bits of a 12-bit value
//   1+2G+2A    4·E encoder bytes: 6 bits each, least significant first,
//              a 24-bit two's-complement count
//   last       0x0A
#ifndef DULO_DRIVERS_INPUT_BOXES_CEREALBOX_CEREALBOX_PROTOCOL_H
#define DULO_DRIVERS_INPUT_BOXES_CEREALBOX_CEREALBOX_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dulo_cerealbox {

constexpr int kMaxButtons = 24;
constexpr int kMaxChannels = 8;
constexpr int kMaxEncoders = 8;
constexpr size_t kIdentLength = 44;   // answer to "T"
constexpr size_t kAckLength = 2;      // answer to the configuration command
constexpr size_t kCommandLength = 10;
constexpr uint8_t kOffset = 0x21;
constexpr uint8_t kSync = 'p';
constexpr uint8_t kEnd = 0x0A;
constexpr char kIdentRequest[] = "T";
constexpr char kPoll[] = "pE";
constexpr char kCopyright[] = "Copyright (c), BG Systems";  // first 25 bytes of the answer
constexpr size_t kCopyrightLength = sizeof kCopyright - 1;
constexpr size_t kVersionOffset = 38;  // '3', (any), '0', '7'
constexpr size_t kTypeOffset = 42;

struct Counts {
  int buttons = 0;
  int channels = 0;
  int encoders = 0;
};

// Which counts limit_counts changed.
struct CountCuts {
  bool buttons = false;
  bool channels = false;
  bool encoders = false;
};

// Cuts counts above 24 buttons, 8 channels, 8 encoders to those limits and
// raises negative counts to 0; *out_cuts (when not null) tells which changed.
Counts limit_counts(const Counts &requested, CountCuts *out_cuts);

// The functions below that take counts limit them first (limit_counts).

// Button groups of eight: (buttons + 7) / 8.
int button_groups(const Counts &counts);

// 2·(groups + channels) + 4·encoders + 2 bytes.
int report_length(const Counts &counts);

// The 10-byte configuration command: 'c', channel mask, group and channel
// mask, '!', '!', encoder mask twice, upper encoder mask twice, LF.
std::array<uint8_t, kCommandLength> config_command(const Counts &counts);

// Reads a configuration command back: the channels, 8 buttons per group bit
// and the encoders it asks for. False unless it is 10 bytes from 'c' to LF.
bool parse_config_command(const uint8_t *buf, size_t len, Counts *out);

enum class IdentCheck {
  kOk,
  kShort,               // fewer than kIdentLength bytes
  kCopyrightMismatch,   // the first 25 bytes differ from kCopyright
  kBadVersion,          // not version 3.07
};

struct Identification {
  char type = 0;                // byte 42
  int version[3] = {0, 0, 0};   // bytes 38, 40, 41 minus '0'
};

// Checks the answer to "T" (its first 44 bytes). *out (when not null) gets
// the version digits once the copyright matched and the type when kOk.
IdentCheck check_identification(const uint8_t *buf, size_t len, Identification *out);

// The acknowledgement is good when 2 bytes came and the first is 'a'.
bool ack_ok(const uint8_t *buf, size_t len);

enum class ReportCheck {
  kOk,
  kWrongLength,  // not report_length(counts) bytes
  kNoSync,       // byte 0 is not 'p'
  kNoEnd,        // the last byte is not 0x0A
};

ReportCheck check_report(const uint8_t *buf, size_t len, const Counts &counts);

// One 12-bit analog value (two bytes) to -1.0 ... +1.0: 2·raw / 4095 - 1.
int analog_raw(uint8_t high, uint8_t low);
double analog_value(int raw);

// Four encoder bytes, least significant first, to a signed 24-bit count.
int32_t encoder_count(const uint8_t *four);
// A count in turns: count / 4096.
double encoder_turns(int32_t count);

struct Report {
  uint8_t buttons[kMaxButtons] = {};  // 8·groups states decoded, the rest 0
  int analog_raw[kMaxChannels] = {};
  double analog[kMaxChannels] = {};
  int32_t encoder_counts[kMaxEncoders] = {};
  double encoders[kMaxEncoders] = {};  // turns
};

// Decodes a report of `counts`. False when check_report fails.
bool decode_report(const uint8_t *buf, size_t len, const Counts &counts, Report *out);

// --- Encoders for an emulated box ---

// A 44-byte answer to "T" with the given type byte and version digits.
std::string identification_answer(char type, char major = '3', char minor1 = '0',
                                   char minor2 = '7');

// The acknowledgement of a configuration command.
std::string ack_answer();

struct BoxValues {
  uint8_t buttons[kMaxButtons] = {};   // non-zero is pressed
  int analog_raw[kMaxChannels] = {};   // 0 ... 4095 (clamped)
  int32_t encoder_counts[kMaxEncoders] = {};  // sent modulo 2^24
};

// A report of `counts` carrying `values`.
std::string encode_report(const Counts &counts, const BoxValues &values);

}  // namespace dulo_cerealbox

#endif
