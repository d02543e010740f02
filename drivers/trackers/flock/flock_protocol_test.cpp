/*
 * Checks the Flock of Birds byte protocol against fixed byte strings and round trips. It covers
 * the set-up block for each bird count, transmitter flag and hemisphere code, and the packing of
 * words. It also covers record decoding in both ranges, refusal of broken records, the mapping of
 * bus addresses to sensors, status bits, measurement rate and error texts, and it feeds
 * encode_record's output into decode_record. Hex strings become bytes through from_hex, and u8
 * hands a string's bytes to the decoders as uint8_t pointers. The shared kRecord holds words
 * chosen so that each field decodes to an exact value.
 */
#include "drivers/trackers/flock/flock_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace dulo_flock {
namespace {

using dulo_test::from_hex;
using dulo_test::to_hex;

// Points into the string's own buffer, so the string must outlive every use of the pointer; each
// call here passes a named local.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(FlockProtocol, CommandBlocks) {
  struct Case {
    int birds, ert, hemisphere;
    const char *hex;
  };
  // Each expected block is "P 23 01" (group mode on), then per bird the prefix 0xF0 + address with
  // ']' (5d), then per bird the prefix, 'L' (4c) and two hemisphere bytes. With two birds and ert
  // 1 the addresses are f2 and f3.
  const std::vector<Case> cases = {
      // Two birds, hemisphere 1: 15 bytes.
      {2, 0, 1, "50 23 01 f1 5d f2 5d f1 4c 00 01 f2 4c 00 01"},
      // With a transmitter at address 1 the birds move up one address.
      {2, 1, 1, "50 23 01 f2 5d f3 5d f2 4c 00 01 f3 4c 00 01"},
      {1, 0, 2, "50 23 01 f1 5d f1 4c 06 00"},
      {1, 0, 3, "50 23 01 f1 5d f1 4c 06 01"},
      {1, 0, 4, "50 23 01 f1 5d f1 4c 0c 00"},
      {1, 0, 5, "50 23 01 f1 5d f1 4c 0c 01"},
      {1, 0, 0, "50 23 01 f1 5d f1 4c 00 00"},  // not a hemisphere code
      {1, 0, 6, "50 23 01 f1 5d f1 4c 00 00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.birds) + " birds, ert " + std::to_string(c.ert) +
                 ", hemisphere " + std::to_string(c.hemisphere));
    const std::string block = command_block(c.birds, c.ert, c.hemisphere);
    EXPECT_EQ(block, from_hex(c.hex)) << to_hex(block);
    // The length is 3 bytes of group mode, plus 2 for output and 4 for hemisphere per bird: for
    // two birds, 3 + 12 = 15.
    EXPECT_EQ(block.size(), static_cast<size_t>(3 + 6 * c.birds));
  }
  EXPECT_EQ(auto_config_command(3), from_hex("50 32 03"));
  EXPECT_EQ(examine_command(kParamBusStatus), from_hex("4f 24"));
}

TEST(FlockProtocol, Words) {
  struct Case {
    uint8_t low, high;
    int value;
  };
  // Worked case: low 0x01 and high 0x40 give ((0x40 << 7) | 0x01) << 2 = 0x8004, which as int16 is
  // -32764. A low byte of 0x81 gives the same value because only its low seven bits are kept.
  const std::vector<Case> cases = {
      {0x81, 0x40, -32764},  // the phasing bit is not part of the value
      {0x01, 0x40, -32764},
      {0x00, 0x00, 0},
      {0x7f, 0x3f, 0x7ffc},
      {0x7f, 0x7f, -4},
      {0x00, 0x20, 0x4000},
      {0x7f, 0xff, -4},  // bit 7 of the high byte falls off the 16 bits
  };
  for (const Case &c : cases) {
    EXPECT_EQ(word_value(c.low, c.high), c.value) << int(c.low) << " " << int(c.high);
  }
  // Only multiples of 4 can round trip, since the shift leaves a word's two low bits zero. Both
  // bytes must come back with bit 7 clear, because that bit marks a record's start and is not part
  // of the word.
  for (int v : {-32768, -32764, -4, 0, 4, 0x4000, 0x7ffc}) {
    uint8_t b[2];
    word_bytes(static_cast<int16_t>(v), b);
    EXPECT_EQ(b[0] & 0x80, 0);
    EXPECT_EQ(b[1] & 0x80, 0);
    EXPECT_EQ(word_value(b[0], b[1]), v);
  }
}

// x word 0x8004 (-32764), y 0x4000, z 0; quaternion w 0x4000, x 0, y 0, z
// 0xC000 (-0x4000); address 2.
const char kRecord[] = "81 40 00 20 00 00 00 20 00 00 00 00 00 60 02";

// The same bytes decode to four times the position with a transmitter (144 rather than 36 inches
// full scale), while the quaternion scale stays the same. In kRecord the w word 0x4000 gives 0.5,
// and the z word 0xC000 (-16384) gives -0.5; both are stored in x, y, z, w order.
TEST(FlockProtocol, DecodesRecordsWithAndWithoutTransmitter) {
  struct Case {
    const char *name;
    bool ert;
    double inches_per_count;
  };
  for (const Case &c : {Case{"no ert", false, 36.0 / 32768}, Case{"ert", true, 144.0 / 32768}}) {
    SCOPED_TRACE(c.name);
    const std::string bytes = from_hex(kRecord);
    Record r;
    ASSERT_TRUE(decode_record(u8(bytes), bytes.size(), true, c.ert, &r));
    EXPECT_DOUBLE_EQ(r.position[0], -32764 * c.inches_per_count * 0.0254);
    EXPECT_DOUBLE_EQ(r.position[1], 0x4000 * c.inches_per_count * 0.0254);
    EXPECT_DOUBLE_EQ(r.position[2], 0);
    EXPECT_EQ(r.orientation[0], 0.0);
    EXPECT_EQ(r.orientation[1], 0.0);
    EXPECT_EQ(r.orientation[2], -0.5);
    EXPECT_EQ(r.orientation[3], 0.5);
    EXPECT_EQ(r.address, 2);
  }
  // Without group mode the record ends before the address.
  const std::string bytes = from_hex(kRecord).substr(0, kRecordLength);
  Record r;
  ASSERT_TRUE(decode_record(u8(bytes), bytes.size(), false, false, &r));
  EXPECT_EQ(r.address, 0);
}

TEST(FlockProtocol, RefusesBrokenRecords) {
  const std::string good = from_hex(kRecord);
  struct Case {
    const char *name;
    std::string bytes;
    bool group;
  };
  // no_phasing clears bit 7 of byte 0. lost_byte removes byte 9 and appends 0x81, so its length
  // stays 15 while index 14 carries a phasing bit, as the start of a following record would.
  std::string no_phasing = good;
  no_phasing[0] = static_cast<char>(no_phasing[0] & 0x7f);
  std::string lost_byte = good.substr(0, 9) + good.substr(10) + "\x81";
  // "short" is 14 bytes where group mode needs 15; "long" is refused because out of group mode
  // exactly 14 bytes are accepted.
  const std::vector<Case> cases = {
      {"no phasing bit", no_phasing, true},
      {"a byte lost, the next record begun", lost_byte, true},
      {"short", good.substr(0, 14), true},
      {"long", good + "\x00", false},
  };
  for (const Case &c : cases) {
    Record r;
    // Presetting 99 shows that a refused decode leaves *out untouched.
    r.address = 99;
    EXPECT_FALSE(decode_record(u8(c.bytes), c.bytes.size(), c.group, false, &r)) << c.name;
    EXPECT_EQ(r.address, 99) << c.name;
  }
  EXPECT_EQ(misplaced_phasing_byte(u8(lost_byte), lost_byte.size()), 14);
  EXPECT_EQ(misplaced_phasing_byte(u8(good), good.size()), -1);
}

TEST(FlockProtocol, AddressesToSensors) {
  struct Case {
    int address, birds, ert;
    bool ok;
    int sensor;
  };
  // Worked mapping: sensor = address - 1 - ert, so with ert 1, address 2 is sensor 0 and address 1
  // is refused as the transmitter's.
  const std::vector<Case> cases = {
      {1, 2, 0, true, 0},  {2, 2, 0, true, 1},  {3, 2, 0, false, 0},
      {0, 2, 0, false, 0}, {2, 2, 1, true, 0},  {3, 2, 1, true, 1},
      {1, 2, 1, false, 0},  // the transmitter's address
      {4, 2, 1, false, 0}, {127, 13, 1, false, 0},
  };
  for (const Case &c : cases) {
    // The -7 sentinel checks that *sensor is written only when the call returns true.
    int sensor = -7;
    EXPECT_EQ(sensor_from_address(c.address, c.birds, c.ert, &sensor), c.ok)
        << "address " << c.address << " birds " << c.birds << " ert " << c.ert;
    EXPECT_EQ(sensor, c.ok ? c.sensor : -7);
  }
}

TEST(FlockProtocol, StatusBytes) {
  struct Case {
    uint8_t byte;
    bool accessible, running, receiver;
  };
  // Only the top three bits are flags, and status_byte rebuilds just those, so 0x1f decodes to all
  // false and encodes back to 0.
  for (const Case &c : std::vector<Case>{{0xe0, true, true, true},
                                         {0xc0, true, true, false},
                                         {0xa0, true, false, true},
                                         {0x60, false, true, true},
                                         {0x1f, false, false, false}}) {
    const UnitStatus s = unit_status(c.byte);
    EXPECT_EQ(s.accessible, c.accessible) << int(c.byte);
    EXPECT_EQ(s.running, c.running) << int(c.byte);
    EXPECT_EQ(s.receiver, c.receiver) << int(c.byte);
    EXPECT_EQ(status_byte(s), c.byte & 0xe0);
  }
}

TEST(FlockProtocol, MeasurementRate) {
  double hz = 0;
  EXPECT_TRUE(measurement_rate(25, 2000, &hz));
  EXPECT_DOUBLE_EQ(hz, 1000 / ((8.0 / 25) * 2000 / 1000 * 4 + 0.3));
  EXPECT_TRUE(measurement_rate(20, 0, &hz));
  EXPECT_DOUBLE_EQ(hz, 1000 / 0.3);
  hz = 0;
  EXPECT_FALSE(measurement_rate(0, 2000, &hz));  // a crystal of 0 is no answer
  EXPECT_EQ(hz, 1.0);
}

// Codes 0 through 35 have texts of their own, and 36 or more fall to the unknown text. For code
// 13, the low four bits of 0xf3 give address 3.
TEST(FlockProtocol, ErrorTexts) {
  EXPECT_EQ(error_text(0, 0), "...No Errors Have Occurred");
  EXPECT_EQ(error_text(12, 0), "...FBB Receive Error - FBB Host Bus");
  EXPECT_EQ(error_text(13, 0xf3), "...No FBB Command Response from Device at address 3 (decimal)");
  EXPECT_EQ(error_text(14, 0), "...Invalid FBB Host Command");
  EXPECT_EQ(error_text(35, 0), "...ERC Overtemp Error");
  EXPECT_EQ(error_text(36, 0), "...UNKNOWN ERROR... check user manual");
  EXPECT_EQ(error_text(255, 0), "...UNKNOWN ERROR... check user manual");
}

// 1000 inches is beyond the 36-inch full scale, so it clamps to the largest word 0x7ffc (32764).
// The other positions are checked to within one step of 4 counts, and 0.5 encodes exactly as
// 0x4000.
TEST(FlockProtocol, EncodedRecordsDecodeToTheirSample) {
  DeviceSample s;
  s.position_in[0] = 12.5f;
  s.position_in[1] = -30.0f;
  s.position_in[2] = 1000.0f;  // beyond the range: clamped
  s.quat_wxyz[0] = 0.5f;
  s.quat_wxyz[3] = -0.5f;
  const std::string bytes = encode_record(s, false, 3);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kGroupRecordLength));
  Record r;
  ASSERT_TRUE(decode_record(u8(bytes), bytes.size(), true, false, &r));
  EXPECT_NEAR(r.position[0], 12.5 * 0.0254, 4 * 36.0 / 32768 * 0.0254);
  EXPECT_NEAR(r.position[1], -30.0 * 0.0254, 4 * 36.0 / 32768 * 0.0254);
  EXPECT_DOUBLE_EQ(r.position[2], 32764 * 36.0 / 32768 * 0.0254);  // the largest word
  EXPECT_EQ(r.orientation[3], 0.5);
  EXPECT_EQ(r.orientation[2], -0.5);
  EXPECT_EQ(r.address, 3);
  // A negative address drops the trailing address byte, leaving kRecordLength bytes.
  EXPECT_EQ(encode_record(s, true, -1).size(), static_cast<size_t>(kRecordLength));
}

}  // namespace
}  // namespace dulo_flock
