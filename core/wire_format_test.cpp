// Golden bytes of the wire format, and the decoder's verdict on damaged input.
#include "core/wire_format.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string &text) {
  const std::string bytes = dulo_test::from_hex(text);
  return Bytes(bytes.begin(), bytes.end());
}

// Both sides of every golden comparison pass through dump, so a mismatch is reported as readable
// hex.
std::string dump(const Bytes &b) { return dulo_test::to_hex(std::string(b.begin(), b.end())); }

TEST(WireFormat, Greeting) {
  EXPECT_EQ(dump(Bytes(dulo_wire::kGreeting, dulo_wire::kGreeting + 16)),
            dump(hex("64756c6f 2030312e 3030 000000000000")));
  // "newer minor" is accepted because only 8 bytes are compared. "prefix only" matches all 8 bytes
  // but is still short of 16. The explicit length 16 keeps the embedded zero bytes in each string.
  struct Case {
    const char *name;
    std::string bytes;
    dulo_wire::Check want;
  } cases[] = {
      {"ours", std::string("dulo 01.00\0\0\0\0\0\0", 16), dulo_wire::Check::kOk},
      {"newer minor", std::string("dulo 01.07\0\0\0\0\0\0", 16), dulo_wire::Check::kOk},
      {"partial", "dulo 0", dulo_wire::Check::kIncomplete},
      {"prefix only", "dulo 01.", dulo_wire::Check::kIncomplete},
      {"other major", std::string("dulo 02.00\0\0\0\0\0\0", 16), dulo_wire::Check::kBad},
      {"http, early", "GET ", dulo_wire::Check::kBad},
      {"empty", "", dulo_wire::Check::kIncomplete},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dulo_wire::check_greeting(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                        c.bytes.size()),
              c.want);
  }
}

// A payload length of 5 gives frame 29 (0x1d). A payload of 64000 gives 0xfa18, the largest
// accepted frame. -1 and -2 appear in two's complement.
TEST(WireFormat, HeaderGoldenBytes) {
  struct Case {
    int32_t sec, usec, sender, type;
    uint32_t length;
    const char *golden;
  } cases[] = {
      {1, 2, 3, 4, 5, "0000001d 00000001 00000002 00000003 00000004 00000005"},
      {0, 0, 0, 0, 0, "00000018 00000000 00000000 00000000 00000000 00000000"},
      {-1, 999999, 4095, -2, 64000, "0000fa18 ffffffff 000f423f 00000fff fffffffe 0000fa00"},
      {0x12345678, 0, 0, 0, 76, "00000064 12345678 00000000 00000000 00000000 0000004c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.golden);
    Bytes out(dulo_wire::kHeaderSize);
    dulo_wire::encode_header(c.sec, c.usec, c.sender, c.type, c.length, out.data());
    EXPECT_EQ(dump(out), dump(hex(c.golden)));
    dulo_wire::FrameHeader h;
    const char *why = nullptr;
    // ASSERT stops the case on a non-kOk verdict before the field comparisons.
    ASSERT_EQ(dulo_wire::decode_header(out.data(), out.size(), &h, &why), dulo_wire::Check::kOk);
    EXPECT_EQ(h.frame_length, dulo_wire::kHeaderSize + c.length);
    EXPECT_EQ(h.sec, c.sec);
    EXPECT_EQ(h.usec, c.usec);
    EXPECT_EQ(h.sender, c.sender);
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.payload_length, c.length);
  }
}

TEST(WireFormat, DamagedHeaders) {
  struct Case {
    const char *name;
    const char *bytes;
    dulo_wire::Check want;
  } cases[] = {
      {"short", "00000018 00000000 00000000", dulo_wire::Check::kIncomplete},
      {"frame below header", "00000017 00000000 00000000 00000000 00000000 00000000",
       dulo_wire::Check::kBad},
      {"frame zero", "00000000 00000000 00000000 00000000 00000000 00000000", dulo_wire::Check::kBad},
      {"frame over limit", "0000fa19 00000000 00000000 00000000 00000000 0000fa01",
       dulo_wire::Check::kBad},
      {"frame huge", "ffffffff 00000000 00000000 00000000 00000000 ffffffe7", dulo_wire::Check::kBad},
      {"lengths disagree", "00000020 00000000 00000000 00000000 00000000 00000010",
       dulo_wire::Check::kBad},
      {"largest", "0000fa18 00000000 00000000 00000000 00000000 0000fa00", dulo_wire::Check::kOk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = hex(c.bytes);
    dulo_wire::FrameHeader h;
    const char *why = nullptr;
    EXPECT_EQ(dulo_wire::decode_header(b.data(), b.size(), &h, &why), c.want);
    // `why` is checked only for kBad, because a kIncomplete verdict leaves it unset.
    if (c.want == dulo_wire::Check::kBad) {
      EXPECT_NE(why, nullptr);
    }
  }
}

TEST(WireFormat, AnnouncementGoldenBytes) {
  Bytes out(dulo_wire::announcement_size(8));
  ASSERT_EQ(dulo_wire::encode_announcement(dulo_wire::kSenderName, 1, "Tracker0", out.data()),
            out.size());
  // The type -2 appears as fffffffe. The payload is 12 bytes (0x0c) and the frame is 36 bytes
  // (0x24).
  EXPECT_EQ(dump(out), dump(hex("00000024 00000000 00000000 00000000 fffffffe 0000000c "
                                "00000001 547261636b657230")));
  Bytes type(dulo_wire::announcement_size(1));
  ASSERT_EQ(dulo_wire::encode_announcement(dulo_wire::kTypeName, 4095, "T", type.data()), type.size());
  EXPECT_EQ(dump(type), dump(hex("0000001d 00000000 00000000 00000000 fffffffd 00000005 00000fff 54")));

  // A 300-byte buffer is larger than any of the three rejected names would need, so a wrong write
  // would stay in bounds.
  Bytes big(dulo_wire::announcement_size(300));
  EXPECT_EQ(dulo_wire::encode_announcement(dulo_wire::kTypeName, 1, "", big.data()), 0u);
  EXPECT_EQ(dulo_wire::encode_announcement(dulo_wire::kTypeName, 1, std::string(256, 'a'), big.data()),
            0u);
  EXPECT_EQ(dulo_wire::encode_announcement(dulo_wire::kTypeName, 1, std::string("a\0b", 3), big.data()),
            0u);
}

TEST(WireFormat, DamagedAnnouncements) {
  struct Case {
    const char *name;
    Bytes payload;
    bool ok;
  } cases[] = {
      {"good", hex("00000002 41"), true},
      {"no name", hex("00000002"), false},
      {"short", hex("000000"), false},
      {"negative id", hex("ffffffff 41"), false},
      {"id at bound", hex("00001000 41"), false},
      {"last id", hex("00000fff 41"), true},
      {"zero byte", hex("00000001 4100"), false},
      {"long name", [] {
         Bytes b = hex("00000001");
         b.insert(b.end(), 256, 'x');
         return b;
       }(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int32_t id = -7;
    std::string_view name;
    const char *why = nullptr;
    EXPECT_EQ(dulo_wire::decode_announcement(c.payload.data(), c.payload.size(), &id, &name, &why),
              c.ok);
    if (!c.ok) {
      EXPECT_NE(why, nullptr);
    }
  }
}

TEST(WireFormat, LogNamesRoundTripAndLengthsAreChecked) {
  // kMaxLogNamesFrame is 24 + 8 + 255 + 255 = 542 bytes, enough for any pair that can be encoded.
  uint8_t frame[dulo_wire::kMaxLogNamesFrame];
  const size_t n = dulo_wire::encode_log_names(dulo_wire::kLogRequest, "in.dulo", "", frame);
  ASSERT_EQ(n, dulo_wire::log_names_size(7, 0));
  EXPECT_EQ(dump(Bytes(frame, frame + n)),
            dump(hex("00000027 00000000 00000000 00000000 fffffffc 0000000f"
                     "00000007 696e2e64756c6f 00000000")));
  std::string_view in, out;
  const char *why = nullptr;
  // The decoder takes only the payload, so the 24 header bytes are skipped.
  ASSERT_TRUE(dulo_wire::decode_log_names(frame + dulo_wire::kHeaderSize, n - dulo_wire::kHeaderSize,
                                          &in, &out, &why));
  EXPECT_EQ(in, "in.dulo");
  EXPECT_EQ(out, "");
  EXPECT_EQ(dulo_wire::encode_log_names(dulo_wire::kLogReply, std::string(256, 'x'), "", frame), 0u);

  const struct {
    const char *name;
    Bytes payload;
    bool ok;
  } cases[] = {
      {"both names", hex("00000001 61 00000002 6263"), true},
      {"both empty", hex("00000000 00000000"), true},
      {"nothing", hex(""), false},
      {"second length missing", hex("00000001 61"), false},
      {"first longer than the frame", hex("00000009 61 00000000"), false},
      {"bytes left over", hex("00000000 00000000 00"), false},
      {"name over the limit", [] {
         Bytes b = hex("00000100");
         b.insert(b.end(), 256, 'x');
         const Bytes rest = hex("00000000");
         b.insert(b.end(), rest.begin(), rest.end());
         return b;
       }(), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case so that a text left by an earlier case cannot satisfy EXPECT_NE.
    why = nullptr;
    EXPECT_EQ(dulo_wire::decode_log_names(c.payload.data(), c.payload.size(), &in, &out, &why), c.ok);
    if (!c.ok) {
      EXPECT_NE(why, nullptr);
    }
  }
}

}  // namespace
