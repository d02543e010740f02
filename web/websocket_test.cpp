/*
 * Tests the framing functions with frames written as hex and compared through to_hex, so failures
 * show bytes. The tests cover the handshake answer for a known key and server headers at each
 * length boundary. They also run a table of browser frames with their outcomes, decode from a
 * growing buffer and from back-to-back frames, and check UTF-8 acceptance.
 */
#include "web/websocket.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace {

using dulo_test::from_hex;
using dulo_test::to_hex;

TEST(WebSocketTest, AcceptKeyOfTheOpeningHandshake) {
  EXPECT_EQ(dulo_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketTest, ServerFramesUseTheShortestLength) {
  // Lengths 125/126 and 65535/65536 sit on each switch of length form. The pong shows the opcode
  // landing in the low nibble of 0x8a.
  struct Case {
    int opcode;
    size_t length;
    const char *header;  // hex, before the payload
  } cases[] = {
      {dulo_WS_TEXT, 0, "81 00"},           {dulo_WS_TEXT, 2, "81 02"},
      {dulo_WS_TEXT, 125, "81 7d"},         {dulo_WS_TEXT, 126, "81 7e 00 7e"},
      {dulo_WS_TEXT, 65535, "81 7e ff ff"}, {dulo_WS_TEXT, 65536, "81 7f 00 00 00 00 00 01 00 00"},
      {dulo_WS_PONG, 3, "8a 03"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    std::string payload(c.length, 'x');
    // Preset so the test sees the frame appended after existing bytes, not replacing them.
    std::string out = "kept";
    dulo_ws_append_frame(c.opcode, payload.data(), payload.size(), &out);
    std::string header = from_hex(c.header);
    EXPECT_EQ(to_hex(out.substr(0, 4 + header.size())), to_hex("kept" + header));
    EXPECT_EQ(out.size(), 4 + header.size() + c.length);
  }
  std::string close;
  dulo_ws_append_close(dulo_WS_POLICY_VIOLATION, "no", &close);
  // 1008 is 0x03f0, and the payload is those two bytes plus "no", length 4.
  EXPECT_EQ(to_hex(close), to_hex(from_hex("88 04 03 f0") + "no"));
  close.clear();
  dulo_ws_append_close(dulo_WS_NORMAL_CLOSURE, std::string(300, 'r'), &close);
  // 300 reason bytes are cut to 123, so the frame is 2 header bytes plus a 125-byte payload.
  EXPECT_EQ(close.size(), 2u + 125u) << "a close frame stays a control frame";
}

struct DecodeCase {
  const char *name;
  const char *hex;
  dulo_ws_Decode result;
  int opcode_or_code;  // the frame's opcode, or the close code of an error
  const char *payload;
};

TEST(WebSocketTest, BrowserFrames) {
  // Every accepted frame here is masked. "16-bit length" has a full header and mask but none of
  // its 126 payload bytes. "too big" declares 0x0401 = 1025 bytes against a 1024 limit, and "huge"
  // declares a 64-bit length with the top bit clear. Both are refused before any payload.
  const DecodeCase cases[] = {
      {"masked Hello", "81 85 37 fa 21 3d 7f 9f 4d 51 58", dulo_ws_Decode::kFrame, dulo_WS_TEXT,
       "Hello"},
      {"empty text", "81 80 01 02 03 04", dulo_ws_Decode::kFrame, dulo_WS_TEXT, ""},
      {"ping", "89 82 00 00 00 00 68 69", dulo_ws_Decode::kFrame, dulo_WS_PING, "hi"},
      {"close", "88 82 00 00 00 00 03 e8", dulo_ws_Decode::kFrame, dulo_WS_CLOSE, "\x03\xe8"},
      {"16-bit length", "81 fe 00 7e 00 00 00 00", dulo_ws_Decode::kIncomplete, 0, ""},
      {"nothing", "", dulo_ws_Decode::kIncomplete, 0, ""},
      {"one byte", "81", dulo_ws_Decode::kIncomplete, 0, ""},
      {"half a mask", "81 85 37 fa", dulo_ws_Decode::kIncomplete, 0, ""},
      {"short payload", "81 85 37 fa 21 3d 7f 9f", dulo_ws_Decode::kIncomplete, 0, ""},
      {"unmasked", "81 05 48 65 6c 6c 6f", dulo_ws_Decode::kError, dulo_WS_PROTOCOL_ERROR, ""},
      {"reserved bit", "c1 80 00 00 00 00", dulo_ws_Decode::kError, dulo_WS_PROTOCOL_ERROR, ""},
      {"opcode 3", "83 80 00 00 00 00", dulo_ws_Decode::kError, dulo_WS_PROTOCOL_ERROR, ""},
      {"opcode 0xb", "8b 80 00 00 00 00", dulo_ws_Decode::kError, dulo_WS_PROTOCOL_ERROR, ""},
      {"fragmented ping", "09 80 00 00 00 00", dulo_ws_Decode::kError, dulo_WS_PROTOCOL_ERROR, ""},
      {"long ping", "89 fe 00 7e", dulo_ws_Decode::kError, dulo_WS_PROTOCOL_ERROR, ""},
      {"16-bit form of 5", "81 fe 00 05", dulo_ws_Decode::kError, dulo_WS_PROTOCOL_ERROR, ""},
      {"64-bit form of 200", "81 ff 00 00 00 00 00 00 00 c8", dulo_ws_Decode::kError,
       dulo_WS_PROTOCOL_ERROR, ""},
      {"64-bit top bit", "81 ff 80 00 00 00 00 00 00 00", dulo_ws_Decode::kError,
       dulo_WS_PROTOCOL_ERROR, ""},
      // Refused from its header alone: nothing waits for 2^62 bytes.
      {"too big", "81 fe 04 01", dulo_ws_Decode::kError, dulo_WS_MESSAGE_TOO_BIG, ""},
      {"huge", "81 ff 40 00 00 00 00 00 00 00", dulo_ws_Decode::kError, dulo_WS_MESSAGE_TOO_BIG,
       ""},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = from_hex(c.hex);
    dulo_ws_Frame frame;
    size_t consumed = 0;
    int code = 0;
    dulo_ws_Decode d =
        dulo_ws_decode_frame(bytes.data(), bytes.size(), 1024, &frame, &consumed, &code);
    // Compared as ints so a mismatch prints numbers. ASSERT stops the test at the first wrong
    // outcome.
    ASSERT_EQ(static_cast<int>(d), static_cast<int>(c.result));
    if (d == dulo_ws_Decode::kFrame) {
      EXPECT_EQ(frame.opcode, c.opcode_or_code);
      EXPECT_TRUE(frame.fin);
      EXPECT_EQ(frame.payload, c.payload);
      EXPECT_EQ(consumed, bytes.size());
    } else if (d == dulo_ws_Decode::kError) {
      // The close code is only meaningful for a refused frame.
      EXPECT_EQ(code, c.opcode_or_code);
    }
  }
}

TEST(WebSocketTest, FramesByteByByteAndBackToBack) {
  std::string two = from_hex("81 85 37 fa 21 3d 7f 9f 4d 51 58 8a 80 00 00 00 00");
  dulo_ws_Frame frame;
  size_t consumed = 0;
  int code = 0;
  // Each prefix of the first frame, from empty up to 10 of its 11 bytes, must report incomplete.
  for (size_t n = 0; n < 11; n++) {
    EXPECT_EQ(dulo_ws_decode_frame(two.data(), n, 1024, &frame, &consumed, &code),
              dulo_ws_Decode::kIncomplete)
        << n;
  }
  ASSERT_EQ(dulo_ws_decode_frame(two.data(), two.size(), 1024, &frame, &consumed, &code),
            dulo_ws_Decode::kFrame);
  EXPECT_EQ(frame.payload, "Hello");
  // 11 = 2 header + 4 mask + 5 payload. The second call starts right after that, at the empty
  // pong.
  ASSERT_EQ(consumed, 11u);
  // consumed is overwritten by this call with the pong's own 6 bytes.
  ASSERT_EQ(dulo_ws_decode_frame(two.data() + consumed, two.size() - consumed, 1024, &frame,
                                 &consumed, &code),
            dulo_ws_Decode::kFrame);
  EXPECT_EQ(frame.opcode, dulo_WS_PONG);
  // The largest payload allowed passes.
  std::string big = from_hex("81 fe 04 00 00 00 00 00") + std::string(1024, 'a');
  EXPECT_EQ(dulo_ws_decode_frame(big.data(), big.size(), 1024, &frame, &consumed, &code),
            dulo_ws_Decode::kFrame);
  EXPECT_EQ(frame.payload.size(), 1024u);
}

TEST(WebSocketTest, Utf8Validation) {
  // One valid string mixing multibyte sequences, the empty string, and several malformed byte
  // sequences. to_hex in the message shows which case failed.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"subscribe Tracker0@localhost", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc3", false},
      {"\xc0\x80", false},
      {"\xe0\x80\x80", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xe2\x28\xa1", false},
  };
  for (const Case &c : cases) EXPECT_EQ(dulo_ws_valid_utf8(c.text), c.valid) << to_hex(c.text);
}

}  // namespace
