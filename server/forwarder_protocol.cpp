/*
 * Encodes and decodes the three forwarder payloads as 32-bit big-endian words. The forward request
 * also carries two raw names after its four words. Each decoder checks the exact length before
 * reading, so get never runs past a buffer of the stated length. The encoders write into the
 * caller's buffer without a size check.
 */
#include "server/forwarder_protocol.h"

#include <arpa/inet.h>

#include <cstring>

const char *const dulo_FORWARDER_OPEN_PORT_TYPE = "dulo_Forwarder open_port";
const char *const dulo_FORWARDER_FORWARD_TYPE = "dulo_Forwarder forward";
const char *const dulo_FORWARDER_REPLY_TYPE = "dulo_Forwarder reply";

namespace {

// Writes the value in network byte order through memcpy, which needs no alignment of the buffer,
// then advances the cursor by 4.
void put(char **cursor, uint32_t value) {
  const uint32_t wire = htonl(value);
  std::memcpy(*cursor, &wire, 4);
  *cursor += 4;
}

uint32_t get(const char **cursor) {
  uint32_t wire;
  std::memcpy(&wire, *cursor, 4);
  *cursor += 4;
  return ntohl(wire);
}

// A NUL inside a name is refused because the names are later used as C strings, such as through
// c_str() in the server's forward call.
bool name_ok(const std::string &name) {
  return !name.empty() && name.size() <= static_cast<size_t>(dulo_FORWARDER_MAX_NAME) &&
         name.find('\0') == std::string::npos;
}

}  // namespace

int dulo_encode_open_port(char *buf, int32_t port) {
  put(&buf, static_cast<uint32_t>(port));
  return 4;
}

// Layout is port, class of service, service length and type length, then the service and type
// bytes with no terminator; service "abc" and type "de" give 16 + 3 + 2 = 21 bytes.
int dulo_encode_forward(char *buf, const dulo_ForwardRequest &request) {
  if (!name_ok(request.service) || !name_ok(request.type)) return -1;
  char *cursor = buf;
  put(&cursor, static_cast<uint32_t>(request.port));
  put(&cursor, request.class_of_service);
  put(&cursor, static_cast<uint32_t>(request.service.size()));
  put(&cursor, static_cast<uint32_t>(request.type.size()));
  std::memcpy(cursor, request.service.data(), request.service.size());
  cursor += request.service.size();
  std::memcpy(cursor, request.type.data(), request.type.size());
  cursor += request.type.size();
  return static_cast<int>(cursor - buf);
}

int dulo_encode_forwarder_reply(char *buf, const dulo_ForwarderReply &reply) {
  put(&buf, static_cast<uint32_t>(reply.request));
  put(&buf, static_cast<uint32_t>(reply.port));
  put(&buf, static_cast<uint32_t>(reply.result));
  return 12;
}

int dulo_decode_open_port(const char *buf, int32_t len, int32_t *port) {
  if (len != 4) return -1;
  *port = static_cast<int32_t>(get(&buf));
  return 0;
}

int dulo_decode_forward(const char *buf, int32_t len, dulo_ForwardRequest *out) {
  // 16 bytes are the four header words. Each length is checked against the maximum before the sum,
  // so 16 + service_len + type_len cannot wrap in 32 bits.
  if (len < 16) return -1;
  const char *cursor = buf;
  const int32_t port = static_cast<int32_t>(get(&cursor));
  const uint32_t cos = get(&cursor);
  const uint32_t service_len = get(&cursor);
  const uint32_t type_len = get(&cursor);
  if (service_len > static_cast<uint32_t>(dulo_FORWARDER_MAX_NAME) ||
      type_len > static_cast<uint32_t>(dulo_FORWARDER_MAX_NAME) ||
      static_cast<uint32_t>(len) != 16 + service_len + type_len) {
    return -1;
  }
  dulo_ForwardRequest r;
  r.port = port;
  r.class_of_service = cos;
  r.service.assign(cursor, service_len);
  r.type.assign(cursor + service_len, type_len);
  // Repeats the encoder's check so that empty names and names containing NUL are also refused on
  // receipt.
  if (!name_ok(r.service) || !name_ok(r.type)) return -1;
  *out = std::move(r);
  return 0;
}

int dulo_decode_forwarder_reply(const char *buf, int32_t len, dulo_ForwarderReply *out) {
  // Exactly three words, in order: request, port, result.
  if (len != 12) return -1;
  out->request = static_cast<int32_t>(get(&buf));
  out->port = static_cast<int32_t>(get(&buf));
  out->result = static_cast<int32_t>(get(&buf));
  return 0;
}
