// WebSocket framing between dulo_web and a browser: the accept key of the
// opening handshake, server frames out, client frames in. Pure functions over
// bytes.
//
// Frame layout: byte 0 FIN (0x80), three reserved bits (must be 0) and the
// opcode; byte 1 MASK (0x80) and a 7-bit length, 126 for a 16-bit length
// that follows, 127 for a 64-bit one (big-endian, always the shortest form);
// then, from a browser, a 4-byte mask that is XORed over the payload. Server
// frames are never masked.
#ifndef DULO_WEB_WEBSOCKET_H
#define DULO_WEB_WEBSOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>

enum : int {
  dulo_WS_CONTINUATION = 0x0,
  dulo_WS_TEXT = 0x1,
  dulo_WS_BINARY = 0x2,
  dulo_WS_CLOSE = 0x8,
  dulo_WS_PING = 0x9,
  dulo_WS_PONG = 0xA,
};

// Close codes this side sends.
enum : int {
  dulo_WS_NORMAL_CLOSURE = 1000,
  dulo_WS_PROTOCOL_ERROR = 1002,
  dulo_WS_UNSUPPORTED_DATA = 1003,
  dulo_WS_INVALID_PAYLOAD = 1007,
  dulo_WS_POLICY_VIOLATION = 1008,
  dulo_WS_MESSAGE_TOO_BIG = 1009,
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string dulo_ws_accept_key(const std::string &key);

// Appends one unmasked frame with FIN set: `opcode` and `len` bytes of
// payload.
void dulo_ws_append_frame(int opcode, const char *payload, size_t len, std::string *out);
// Appends a close frame carrying `code` and a short reason (cut to fit a
// control frame's 125 bytes).
void dulo_ws_append_close(int code, const std::string &reason, std::string *out);

// One frame from a browser, payload unmasked.
struct dulo_ws_Frame {
  bool fin = false;
  int opcode = 0;
  std::string payload;
};

enum class dulo_ws_Decode {
  kIncomplete,  // the frame is not whole yet: wait for more bytes
  kFrame,       // *out holds a frame of *consumed bytes
  kError,       // malformed or refused: close with *close_code
};

// Reads one browser frame from the first `len` bytes of `buf`. Refused, with
// the close code to send: reserved bits set, an unknown opcode, an unmasked
// frame, a control frame that is fragmented or longer than 125 bytes, a
// length not in its shortest form or with the top bit set (protocol error,
// 1002), and a payload longer than `max_payload` (1009), which is refused as
// soon as its header is read, before the payload arrives.
dulo_ws_Decode dulo_ws_decode_frame(const char *buf, size_t len, size_t max_payload,
                                    dulo_ws_Frame *out, size_t *consumed, int *close_code);

// True when `text` is well-formed UTF-8 (what a text frame must carry).
bool dulo_ws_valid_utf8(const std::string &text);

#endif
