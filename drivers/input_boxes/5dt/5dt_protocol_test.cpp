/*
 * Checks the protocol functions against each other: reports are encoded and decoded back to
 * channel values, and info answers round-trip through decode_info, including truncation and
 * rejection cases.
 */
#include "drivers/input_boxes/5dt/5dt_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace dulo_fivedt {
namespace {

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(FiveDtProtocol, ReportBytesToChannels) {
  // These bytes land at report bytes 1 ... 8, so 255 and 128 test the finger scale and the 255 in
  // the sixth place tests pitch at 180.
  const uint8_t bytes[8] = {255, 0, 128, 0, 0, 255, 0, 0};
  const std::string r = encode_report(bytes, false, 0);
  ASSERT_EQ(r.size(), 9u);
  double v[kChannels] = {};
  decode_report(u8(r), v);
  const double want[kChannels] = {0, 1.0, 0, 128 / 255.0, 0, 0, 180, 0};
  // Exact equality holds because want uses the same divisions as decode_report; channel 0 keeps
  // its initial 0.
  for (int i = 0; i < kChannels; ++i) EXPECT_EQ(v[i], want[i]) << i;
  EXPECT_NEAR(v[3], 0.502, 0.001);
  const std::string ten = encode_report(bytes, true, 0x40);
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(static_cast<uint8_t>(ten[9]), 0x40);
}

TEST(FiveDtProtocol, InfoAnswer) {
  Info info;
  info.major = 3;
  info.minor = 2;
  info.right = true;
  info.pitch_and_roll = false;
  // 24 characters, so only the first 16 fit into the answer.
  info.name = "0123456789abcdefTOO LONG";
  const std::string a = info_answer(info);
  ASSERT_EQ(a.size(), kInfoLength);
  Info back;
  ASSERT_TRUE(decode_info(u8(a), a.size(), &back));
  EXPECT_EQ(back.major, 3);
  EXPECT_EQ(back.minor, 2);
  EXPECT_TRUE(back.right);
  EXPECT_FALSE(back.pitch_and_roll);
  EXPECT_EQ(back.name, "0123456789abcdef");  // 16 bytes, no NUL needed
  // One byte short of 32 must be rejected even though the answer begins "BR".
  EXPECT_FALSE(decode_info(u8(a), a.size() - 1, &back));
  std::string bad = a;
  bad[1] = 'X';
  EXPECT_FALSE(decode_info(u8(bad), bad.size(), &back));
  EXPECT_TRUE(capability_byte(0x01));
  EXPECT_TRUE(capability_byte(0x40));
  EXPECT_FALSE(capability_byte(0x00));
}

}  // namespace
}  // namespace dulo_fivedt
