// SHA-1 and base64, as much of them as the WebSocket opening handshake needs
// (the accept key is base64(SHA-1(key + fixed GUID))). Not for anything that
// must resist an attacker: SHA-1 is broken as a signature hash.
#ifndef DULO_WEB_SHA1_H
#define DULO_WEB_SHA1_H

#include <array>
#include <cstdint>
#include <string>

// The 20-byte SHA-1 digest of `data`.
std::array<uint8_t, 20> dulo_web_sha1(const std::string &data);

// `data` in standard base64 (with '=' padding, no line breaks).
std::string dulo_web_base64(const uint8_t *data, size_t len);

#endif
