/*
 * Checks the encoders against the decoders. One test round-trips big-endian sensor values. The
 * other round-trips an information packet and realigns a buffer whose first 36 bytes start with
 * that packet and continue into a data packet.
 */
#include "drivers/input_boxes/5dt16/5dt16_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace dulo_fivedt16 {
namespace {

TEST(FiveDt16Protocol, SensorsAreBigEndianAndUnscaled) {
  uint16_t s[kSensors] = {};
  s[0] = 0x0100;
  s[15] = 0xFFFF;
  s[7] = 1;
  const std::string p = data_packet(s);
  ASSERT_EQ(p.size(), static_cast<size_t>(kPacketLength));
  const uint8_t *b = reinterpret_cast<const uint8_t *>(p.data());
  EXPECT_EQ(b[2], 0x01);
  EXPECT_EQ(b[3], 0x00);
  ASSERT_TRUE(is_data_packet(b));
  double v[kSensors];
  decode_sensors(b, v);
  EXPECT_EQ(v[0], 256.0);
  EXPECT_EQ(v[7], 1.0);
  EXPECT_EQ(v[15], 65535.0);
}

TEST(FiveDt16Protocol, InfoPacketInFrontOfDataIsSkippedByRealigning) {
  Info info;
  info.major = 2;
  info.minor = 5;
  info.right = true;
  const std::string i = info_packet(info);
  ASSERT_EQ(i.size(), 7u);
  // Skips "<I" so that decode_info sees the five information bytes.
  const Info back = decode_info(reinterpret_cast<const uint8_t *>(i.data()) + 2);
  EXPECT_EQ(back.major, 2);
  EXPECT_EQ(back.minor, 5);
  EXPECT_TRUE(back.right);
  // wired was left at its default, so the flag byte is 0.
  EXPECT_FALSE(back.wired);

  uint16_t s[kSensors];
  for (int k = 0; k < kSensors; ++k) s[k] = static_cast<uint16_t>(1000 + k);
  const std::string line = i + data_packet(s);
  uint8_t buffer[64];
  // These are the 7 information bytes plus the first 29 of the data packet, as one full read would
  // take them.
  std::memcpy(buffer, line.data(), kPacketLength);
  ASSERT_FALSE(is_data_packet(buffer));
  const int kept = realign(buffer);
  ASSERT_EQ(kept, 29);
  // Appends the data packet's last 7 bytes, as the driver's next read would.
  std::memcpy(buffer + kept, line.data() + kPacketLength, kPacketLength - kept);
  ASSERT_TRUE(is_data_packet(buffer));
  double v[kSensors];
  decode_sensors(buffer, v);
  for (int k = 0; k < kSensors; ++k) EXPECT_EQ(v[k], 1000 + k);
}

}  // namespace
}  // namespace dulo_fivedt16
