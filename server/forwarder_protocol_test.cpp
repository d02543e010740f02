/*
 * Checks the forwarder wire codec three ways: encoders against fixed hex strings, a forward
 * request and a reply decoded back to the values encoded, and a table of malformed payloads that
 * each decoder must refuse with -1. Two local helpers turn bytes into lowercase hex text and back,
 * so expected payloads can be written as hex literals.
 */
#include "server/forwarder_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes two digits per byte, high nibble first. The cast to unsigned char keeps bytes above 0x7f
// from sign-extending into a negative index.
std::string hex(const char *buf, int len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < len; ++i) {
    const auto b = static_cast<unsigned char>(buf[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Parses pairs of hex digits. A trailing odd digit is dropped because the loop needs i + 1 inside
// the text, and a pair that begins with a non-hex digit makes std::stoi throw.
std::string unhex(const std::string &text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The expected strings follow the header's layout: each int32 is eight hex digits, big-endian, and
// the name bytes follow raw with no terminator. So port 4500 shows as 00001194 and a result of -1
// as ffffffff.
TEST(ForwarderProtocol, GoldenBytes) {
  char buf[dulo_FORWARDER_MAX_PAYLOAD];
  EXPECT_EQ(hex(buf, dulo_encode_open_port(buf, 4500)), "00001194");
  dulo_ForwardRequest r;
  r.port = 4500;
  r.class_of_service = 1;
  r.service = "T0";
  r.type = "Pos";
  EXPECT_EQ(hex(buf, dulo_encode_forward(buf, r)),
            "00001194" "00000001" "00000002" "00000003" "5430" "506f73");
  EXPECT_EQ(hex(buf, dulo_encode_forwarder_reply(buf, {2, 4500, -1})),
            "00000002" "00001194" "ffffffff");
}

TEST(ForwarderProtocol, RoundTrip) {
  char buf[dulo_FORWARDER_MAX_PAYLOAD];
  dulo_ForwardRequest r;
  r.port = 65535;
  r.class_of_service = 4;
  r.service = std::string(dulo_FORWARDER_MAX_NAME, 's');
  r.type = "Tracker Pos/Quat";
  const int len = dulo_encode_forward(buf, r);
  // A 79-byte service and the 16-byte type give 16 + 79 + 16 = 111 bytes, which also shows that
  // neither name carries a terminator.
  ASSERT_EQ(len, 16 + dulo_FORWARDER_MAX_NAME + 16);
  dulo_ForwardRequest back;
  ASSERT_EQ(dulo_decode_forward(buf, len, &back), 0);
  EXPECT_EQ(back.port, 65535);
  EXPECT_EQ(back.class_of_service, 4u);
  EXPECT_EQ(back.service, r.service);
  EXPECT_EQ(back.type, r.type);
  int32_t port = 0;
  // The forward payload starts with its port field, so its first 4 bytes decode as an open_port
  // payload of the same port.
  ASSERT_EQ(dulo_decode_open_port(buf, 4, &port), 0);
  EXPECT_EQ(port, 65535);
  dulo_ForwarderReply reply;
  const int rlen = dulo_encode_forwarder_reply(buf, {1, 2000, 0});
  ASSERT_EQ(dulo_decode_forwarder_reply(buf, rlen, &reply), 0);
  EXPECT_EQ(reply.request, 1);
  EXPECT_EQ(reply.port, 2000);
  EXPECT_EQ(reply.result, 0);
}

TEST(ForwarderProtocol, RefusesMalformedPayloads) {
  struct Case {
    const char *what;
    std::string payload;
  };
  const std::vector<Case> forwards = {
      {"short header", unhex("000011940000000100000002")},
      {"names missing", unhex("00001194000000010000000200000003")},
      {"one byte short", unhex("0000119400000001000000020000000354305" "06f")},
      {"one byte over", unhex("00001194000000010000000200000003" "5430506f7300")},
      {"empty service", unhex("00001194000000010000000000000003" "506f73")},
      {"huge length", unhex("000011940000000180000000000000035430506f73")},
      {"NUL in a name", unhex("00001194000000010000000200000003" "5400506f73")},
  };
  // Each case breaks one rule of the form: a header alone, lengths off by one byte either way, a
  // zero name length, a length with its top bit set, and a NUL inside a name.
  for (const Case &c : forwards) {
    SCOPED_TRACE(c.what);
    dulo_ForwardRequest r;
    EXPECT_EQ(dulo_decode_forward(c.payload.data(), static_cast<int32_t>(c.payload.size()), &r), -1);
  }
  int32_t port;
  // Open_port and reply payloads must be exactly 4 and 12 bytes, so one byte short or over is
  // refused.
  EXPECT_EQ(dulo_decode_open_port("\0\0\x11", 3, &port), -1);
  EXPECT_EQ(dulo_decode_open_port("\0\0\x11\x94\0", 5, &port), -1);
  dulo_ForwarderReply reply;
  EXPECT_EQ(dulo_decode_forwarder_reply("\0\0\0\1\0\0\0\1\0\0\0", 11, &reply), -1);
  char buf[dulo_FORWARDER_MAX_PAYLOAD];
  dulo_ForwardRequest too_long;
  too_long.service = std::string(dulo_FORWARDER_MAX_NAME + 1, 's');
  too_long.type = "t";
  // The encoder applies the same name rules as the decoder: one byte over dulo_FORWARDER_MAX_NAME,
  // or an empty name, gives -1.
  EXPECT_EQ(dulo_encode_forward(buf, too_long), -1);
  too_long.service = "";
  EXPECT_EQ(dulo_encode_forward(buf, too_long), -1);
}

}  // namespace
