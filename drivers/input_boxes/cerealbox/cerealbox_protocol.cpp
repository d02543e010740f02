/*
 * Encodes and decodes the box's frames. Every function that takes counts first passes them through
 * limit_counts, so out-of-range counts can never index past the fixed arrays. Data bytes carry 4
 * or 6 bits above the 0x21 offset: the command packs masks, and reports pack button nibbles,
 * 12-bit analog values and 24-bit encoder counts. Each decoder has an encoder with the matching
 * layout, and the tests round-trip them.
 */
#include "drivers/input_boxes/cerealbox/cerealbox_protocol.h"

#include <cstring>

namespace dulo_cerealbox {

namespace {

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Bits 0 ... 3 set for each k in 0 ... 3 with count > k + first.
int mask4(int count, int first) {
  int bits = 0;
  for (int k = 0; k < 4; ++k) {
    // Example: count 5, first 4 sets only bit 0 (5 > 4 but not 5 > 5); count 3, first 0 gives
    // 0b0111.
    if (count > k + first) bits |= 1 << k;
  }
  return bits;
}

int bit_count(int bits) {
  int n = 0;
  // Each turn clears the lowest set bit, so the loop runs once per set bit.
  for (; bits != 0; bits &= bits - 1) ++n;
  return n;
}

// A byte below the offset wraps before the mask: 0x20 gives 0x3F.
uint8_t six_bits(uint8_t byte) { return static_cast<uint8_t>(byte - kOffset) & 0x3F; }

// Expects 0 to 63, giving bytes 0x21 to 0x60.
char data_byte(int bits) { return static_cast<char>(kOffset + bits); }

}  // namespace

Counts limit_counts(const Counts &requested, CountCuts *out_cuts) {
  Counts c;
  c.buttons = clamp(requested.buttons, 0, kMaxButtons);
  c.channels = clamp(requested.channels, 0, kMaxChannels);
  c.encoders = clamp(requested.encoders, 0, kMaxEncoders);
  if (out_cuts != nullptr) {
    out_cuts->buttons = c.buttons != requested.buttons;
    out_cuts->channels = c.channels != requested.channels;
    out_cuts->encoders = c.encoders != requested.encoders;
  }
  return c;
}

int button_groups(const Counts &counts) {
  // Rounds up after limiting: 5 buttons give 1 group, 9 give 2, 24 give 3, and 0 give none.
  return (limit_counts(counts, nullptr).buttons + 7) / 8;
}

int report_length(const Counts &requested) {
  const Counts counts = limit_counts(requested, nullptr);
  // Example {5, 3, 1}: 2·(1 + 3) + 4 + 2 = 14 bytes; the 2 is the sync and end bytes.
  return 2 * (button_groups(counts) + counts.channels) + 4 * counts.encoders + 2;
}

std::array<uint8_t, kCommandLength> config_command(const Counts &requested) {
  const Counts counts = limit_counts(requested, nullptr);
  int groups = 0;
  for (int g = 0; g < 3; ++g) {
    // Group bit g is set when there are more than 8·g buttons: 9 buttons set bits 0 and 1, giving
    // 3 in the high nibble of byte 2.
    if (counts.buttons > 8 * g) groups |= 1 << g;
  }
  std::array<uint8_t, kCommandLength> cmd;
  cmd[0] = 'c';
  cmd[1] = static_cast<uint8_t>(kOffset + mask4(counts.channels, 0));
  // For {9, 5, 6}: 0x21 + 0x30 + mask4(5, 4) = 1 gives 0x52.
  cmd[2] = static_cast<uint8_t>(kOffset + (groups << 4) + mask4(counts.channels, 4));
  cmd[3] = kOffset;
  cmd[4] = kOffset;
  cmd[5] = static_cast<uint8_t>(kOffset + mask4(counts.encoders, 0));
  cmd[6] = cmd[5];
  cmd[7] = static_cast<uint8_t>(kOffset + mask4(counts.encoders, 4));
  cmd[8] = cmd[7];
  cmd[9] = '\n';
  return cmd;
}

// Buttons come back only as whole groups, so a command for 5 buttons reads back as 8. The group
// count and report length still match.
bool parse_config_command(const uint8_t *buf, size_t len, Counts *out) {
  if (len != kCommandLength || buf[0] != 'c' || buf[9] != '\n') return false;
  const int low = static_cast<uint8_t>(buf[1] - kOffset);
  const int high = static_cast<uint8_t>(buf[2] - kOffset);
  out->channels = bit_count(low & 0x0F) + bit_count(high & 0x0F);
  out->buttons = 8 * bit_count((high >> 4) & 0x07);
  // Only bytes 5 and 7 are read; their copies in bytes 6 and 8 and the filler bytes 3 and 4 are
  // not checked.
  out->encoders = bit_count(static_cast<uint8_t>(buf[5] - kOffset) & 0x0F) +
                  bit_count(static_cast<uint8_t>(buf[7] - kOffset) & 0x0F);
  return true;
}

IdentCheck check_identification(const uint8_t *buf, size_t len, Identification *out) {
  if (len < kIdentLength) return IdentCheck::kShort;
  if (std::memcmp(buf, kCopyright, kCopyrightLength) != 0) return IdentCheck::kCopyrightMismatch;
  const uint8_t *v = buf + kVersionOffset;
  if (out != nullptr) {
    // The digits are stored before the version is checked, so a caller can report which version
    // answered. Byte 39 is never examined.
    out->version[0] = v[0] - '0';
    out->version[1] = v[2] - '0';
    out->version[2] = v[3] - '0';
  }
  if (v[0] != '3' || v[2] != '0' || v[3] != '7') return IdentCheck::kBadVersion;
  // The type is stored only for an accepted version.
  if (out != nullptr) out->type = static_cast<char>(buf[kTypeOffset]);
  return IdentCheck::kOk;
}

// Only the first byte is judged; the second may be anything.
bool ack_ok(const uint8_t *buf, size_t len) { return len >= kAckLength && buf[0] == 'a'; }

ReportCheck check_report(const uint8_t *buf, size_t len, const Counts &counts) {
  // Length is checked first; because every valid length is at least 2, the first and last bytes
  // can then be read.
  if (len != static_cast<size_t>(report_length(counts))) return ReportCheck::kWrongLength;
  if (buf[0] != kSync) return ReportCheck::kNoSync;
  if (buf[len - 1] != kEnd) return ReportCheck::kNoEnd;
  return ReportCheck::kOk;
}

// Example: 0x60, 0x60 give 63·64 + 63 = 4095.
int analog_raw(uint8_t high, uint8_t low) { return 64 * six_bits(high) + six_bits(low); }

// 0 maps to -1.0, 4095 to +1.0, and 2048 to just above 0.
double analog_value(int raw) { return 2.0 * raw / 4095.0 - 1.0; }

int32_t encoder_count(const uint8_t *four) {
  int32_t raw = six_bits(four[0]) + 64 * six_bits(four[1]) + 4096 * six_bits(four[2]) +
                262144 * six_bits(four[3]);
  // Bit 5 of the fourth byte is bit 23 of the count, the sign bit: four 0x60 bytes give 2^24 - 1,
  // which becomes -1.
  if (six_bits(four[3]) & 0x20) raw -= 16777216;
  return raw;
}

double encoder_turns(int32_t count) { return count / 4096.0; }

bool decode_report(const uint8_t *buf, size_t len, const Counts &requested, Report *out) {
  const Counts counts = limit_counts(requested, nullptr);
  if (check_report(buf, len, counts) != ReportCheck::kOk) return false;
  Report r;
  const int groups = button_groups(counts);
  const uint8_t *p = buf + 1;
  for (int k = 0; k < 2 * groups; ++k) {
    const uint8_t v = static_cast<uint8_t>(p[k] - kOffset);
    // Byte k carries buttons 8G-4-4k to 8G-1-4k: with one group, byte 0 holds 4 to 7 and byte 1
    // holds 0 to 3. Entries past 8·G stay 0 from the fresh Report.
    for (int bit = 0; bit < 4; ++bit) r.buttons[8 * groups - 4 - 4 * k + bit] = (v >> bit) & 1;
  }
  p += 2 * groups;
  for (int i = 0; i < counts.channels; ++i) {
    r.analog_raw[i] = analog_raw(p[2 * i], p[2 * i + 1]);
    r.analog[i] = analog_value(r.analog_raw[i]);
  }
  p += 2 * counts.channels;
  for (int j = 0; j < counts.encoders; ++j) {
    r.encoder_counts[j] = encoder_count(p + 4 * j);
    r.encoders[j] = encoder_turns(r.encoder_counts[j]);
  }
  *out = r;
  return true;
}

std::string identification_answer(char type, char major, char minor1, char minor2) {
  std::string answer = kCopyright;
  answer += " 1989-2003 v ";  // bytes 25 ... 37
  answer += major;
  answer += '.';
  answer += minor1;
  answer += minor2;
  answer += type;
  answer += '\n';
  return answer;
}

std::string ack_answer() { return "a?"; }

std::string encode_report(const Counts &requested, const BoxValues &values) {
  const Counts counts = limit_counts(requested, nullptr);
  std::string out;
  out.push_back(static_cast<char>(kSync));
  const int groups = button_groups(counts);
  for (int k = 0; k < 2 * groups; ++k) {
    int bits = 0;
    for (int bit = 0; bit < 4; ++bit) {
      // Uses the same index order as decode_report, so a value written as button i is read back as
      // button i.
      if (values.buttons[8 * groups - 4 - 4 * k + bit] != 0) bits |= 1 << bit;
    }
    out.push_back(data_byte(bits));
  }
  for (int i = 0; i < counts.channels; ++i) {
    // Out-of-range raw values are clamped, not wrapped, to fit the 12 bits.
    const int raw = clamp(values.analog_raw[i], 0, 4095);
    out.push_back(data_byte(raw >> 6));
    out.push_back(data_byte(raw & 0x3F));
  }
  for (int j = 0; j < counts.encoders; ++j) {
    // Masking to 24 bits writes negative counts in two's complement: -1 becomes 0xFFFFFF, sent as
    // four 0x60 bytes.
    const uint32_t raw = static_cast<uint32_t>(values.encoder_counts[j]) & 0xFFFFFF;
    for (int part = 0; part < 4; ++part) out.push_back(data_byte((raw >> (6 * part)) & 0x3F));
  }
  out.push_back(static_cast<char>(kEnd));
  return out;
}

}  // namespace dulo_cerealbox
