/*
 * Builds and checks WebSocket frames over plain byte strings, keeping no state. The append
 * functions add unmasked, FIN-set frames to the end of a caller's buffer. The decoder reads one
 * masked frame from the front of a receive buffer and reports the bytes it used, so the caller
 * drops those and calls again for the next frame.
 */
#include "web/websocket.h"

#include "web/sha1.h"
#include "web/utf8.h"

std::string dulo_ws_accept_key(const std::string &key) {
  auto digest = dulo_web_sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  return dulo_web_base64(digest.data(), digest.size());
}

void dulo_ws_append_frame(int opcode, const char *payload, size_t len, std::string *out) {
  // FIN set, reserved bits zero, opcode cut to its low four bits.
  out->push_back(static_cast<char>(0x80 | (opcode & 0x0f)));
  if (len < 126) {
    out->push_back(static_cast<char>(len));
  } else if (len <= 0xffff) {
    out->push_back(static_cast<char>(126));
    out->push_back(static_cast<char>(len >> 8));
    out->push_back(static_cast<char>(len & 0xff));
  } else {
    out->push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; i--)
      out->push_back(static_cast<char>((static_cast<uint64_t>(len) >> (8 * i)) & 0xff));
  }
  out->append(payload, len);
}

void dulo_ws_append_close(int code, const std::string &reason, std::string *out) {
  std::string payload;
  payload.push_back(static_cast<char>((code >> 8) & 0xff));
  payload.push_back(static_cast<char>(code & 0xff));
  // Two code bytes plus at most 123 reason bytes keep the payload within a control frame's 125.
  payload += reason.substr(0, 123);
  dulo_ws_append_frame(dulo_WS_CLOSE, payload.data(), payload.size(), out);
}

dulo_ws_Decode dulo_ws_decode_frame(const char *buf, size_t len, size_t max_payload,
                                    dulo_ws_Frame *out, size_t *consumed, int *close_code) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(buf);
  *close_code = dulo_WS_PROTOCOL_ERROR;
  if (len < 2) return dulo_ws_Decode::kIncomplete;
  bool fin = (b[0] & 0x80) != 0;
  int opcode = b[0] & 0x0f;
  if ((b[0] & 0x70) != 0) return dulo_ws_Decode::kError;
  bool control = opcode >= 0x8;
  if (opcode > dulo_WS_PONG || (opcode > dulo_WS_BINARY && opcode < dulo_WS_CLOSE))
    return dulo_ws_Decode::kError;
  if ((b[1] & 0x80) == 0) return dulo_ws_Decode::kError;  // a browser always masks
  uint64_t length = b[1] & 0x7f;
  size_t header = 2;
  if (length == 126) {
    if (len < 4) return dulo_ws_Decode::kIncomplete;
    length = (uint64_t{b[2]} << 8) | b[3];
    // A 16-bit length under 126 was not written in its shortest form.
    if (length < 126) return dulo_ws_Decode::kError;
    header = 4;
  } else if (length == 127) {
    if (len < 10) return dulo_ws_Decode::kIncomplete;
    length = 0;
    for (int i = 0; i < 8; i++) length = (length << 8) | b[2 + i];
    if ((length >> 63) != 0 || length <= 0xffff) return dulo_ws_Decode::kError;
    header = 10;
  }
  if (control && (!fin || length > 125)) return dulo_ws_Decode::kError;
  // Checked before the mask and payload are awaited, so an oversized header is refused at once
  // instead of waiting for bytes that may never come.
  if (length > max_payload) {
    *close_code = dulo_WS_MESSAGE_TOO_BIG;
    return dulo_ws_Decode::kError;
  }
  header += 4;
  // Written as a subtraction so header plus a 64-bit length cannot overflow.
  if (len < header || len - header < length) return dulo_ws_Decode::kIncomplete;
  const unsigned char *mask = b + header - 4;
  out->fin = fin;
  out->opcode = opcode;
  out->payload.resize(static_cast<size_t>(length));
  // Payload byte i is XORed with mask byte i mod 4. With mask 37 fa 21 3d, the first byte 0x7f
  // becomes 0x48, 'H'.
  for (size_t i = 0; i < length; i++)
    out->payload[i] = static_cast<char>(b[header + i] ^ mask[i % 4]);
  *consumed = header + static_cast<size_t>(length);
  return dulo_ws_Decode::kFrame;
}

bool dulo_ws_valid_utf8(const std::string &text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      i++;
      continue;
    }
    const size_t length = dulo_utf8_sequence(s + i, n - i);
    // A zero length from the sequence check makes the whole text invalid.
    if (length == 0) return false;
    i += length;
  }
  return true;
}
