// Golden tables of the Zaber packets and of the client values a move can
// carry.
#include "drivers/instruments/zaber/zaber_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "testing/test_support.h"

namespace {

// Bytes as hex digits, two a byte.
std::string to_hex(const std::string &bytes) {
  std::string out;
  // Spaces are dropped so a packet compares with a plain string such as 0214c4090000.
  for (char c : dulo_test::to_hex(bytes)) {
    if (c != ' ') out += c;
  }
  return out;
}

using namespace dulo_zaber;
using dulo_test::from_hex;

TEST(ZaberProtocol, PacketsEncodeAndDecodeLittleEndian) {
  struct Case {
    Packet packet;
    const char *hex;
  };
  // The sign byte comes last: -1 is all ff and INT32_MIN ends in 80; units and commands of 128 and
  // 255 check that the first two bytes stay unsigned.
  const Case cases[] = {
      {{2, 20, 2500}, "0214c4090000"},
      {{0, 2, 0}, "000200000000"},
      {{1, 23, -1}, "0117ffffffff"},
      {{3, 41, 128}, "032980000000"},
      {{255, 255, INT32_MIN}, "ffff00000080"},
      {{128, 1, INT32_MAX}, "8001ffffff7f"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(to_hex(encode(c.packet)), c.hex);
    const std::string bytes = from_hex(c.hex);
    // Decoding the golden bytes must give back every field of the packet.
    const Packet back = decode(reinterpret_cast<const uint8_t *>(bytes.data()));
    EXPECT_EQ(back.unit, c.packet.unit);
    EXPECT_EQ(back.command, c.packet.command);
    EXPECT_EQ(back.data, c.packet.data);
  }
}

TEST(ZaberProtocol, RepliesByCommand) {
  struct Case {
    int command;
    Reply reply;
  };
  // Renumber, settings, 0, 99 and 254 all count as other; only 1, 10, 20 and 23 carry a position.
  const Case cases[] = {
      {1, Reply::kPosition},   {10, Reply::kPosition},   {20, Reply::kPosition},
      {23, Reply::kPosition},  {255, Reply::kOutOfRange}, {0, Reply::kOther},
      {2, Reply::kOther},      {40, Reply::kOther},       {99, Reply::kOther},
      {254, Reply::kOther},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(classify(static_cast<uint8_t>(c.command)), c.reply);
  }
}

TEST(ZaberProtocol, MoveDataTruncatesWithinThirtyTwoBits) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool ok;
    int32_t data;
  };
  // The bounds follow truncation: 2147483647.9 still fits as INT32_MAX while 2147483648.0 fails,
  // and -2147483648.9 fits as INT32_MIN while -2147483649.0 fails.
  const Case cases[] = {
      {2500.9, true, 2500},
      {-2500.9, true, -2500},
      {0.999, true, 0},
      {2147483647.9, true, INT32_MAX},
      {2147483648.0, false, 0},
      {-2147483648.9, true, INT32_MIN},
      {-2147483649.0, false, 0},
      {1e300, false, 0},
      {std::nan(""), false, 0},
      {inf, false, 0},
      {-inf, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    int32_t data = 0;
    EXPECT_EQ(move_data(c.value, &data), c.ok);
    // Data is compared only on success, since a failure leaves it unwritten.
    if (c.ok) {
      EXPECT_EQ(data, c.data);
    }
  }
}

}  // namespace
