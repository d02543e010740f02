// The forwarder's messages: what a controller asks and what the server answers.
//
// Wire forms (big-endian int32 fields):
//   "dulo_Forwarder open_port"   port                                    4 bytes
//   "dulo_Forwarder forward"     port, class of service, service length,
//                                type length, service bytes, type bytes  16 + n bytes
//   "dulo_Forwarder reply"       request (1 open, 2 forward), port,
//                                result (0 done, -1 refused)             12 bytes
// The two names of a forward request have 1 .. dulo_FORWARDER_MAX_NAME bytes,
// no NUL among them.
#ifndef DULO_SERVER_FORWARDER_PROTOCOL_H
#define DULO_SERVER_FORWARDER_PROTOCOL_H

#include <cstdint>
#include <string>

extern const char *const dulo_FORWARDER_OPEN_PORT_TYPE;  // "dulo_Forwarder open_port"
extern const char *const dulo_FORWARDER_FORWARD_TYPE;    // "dulo_Forwarder forward"
extern const char *const dulo_FORWARDER_REPLY_TYPE;      // "dulo_Forwarder reply"

const int dulo_FORWARDER_MAX_NAME = 79;  // bytes of a service or type name
const int dulo_FORWARDER_MAX_PAYLOAD = 16 + 2 * dulo_FORWARDER_MAX_NAME;

enum : int32_t { dulo_FORWARDER_OPEN_REQUEST = 1, dulo_FORWARDER_FORWARD_REQUEST = 2 };

struct dulo_ForwardRequest {
  int32_t port = 0;
  uint32_t class_of_service = 0;
  std::string service;
  std::string type;
};

struct dulo_ForwarderReply {
  int32_t request = 0;
  int32_t port = 0;
  int32_t result = 0;
};

// Encoders write into `buf` of dulo_FORWARDER_MAX_PAYLOAD bytes and return the
// payload length; the forward encoder returns -1 for a name that is empty,
// longer than dulo_FORWARDER_MAX_NAME or holds a NUL.
int dulo_encode_open_port(char *buf, int32_t port);
int dulo_encode_forward(char *buf, const dulo_ForwardRequest &request);
int dulo_encode_forwarder_reply(char *buf, const dulo_ForwarderReply &reply);

// Decoders read exactly `len` bytes: 0, or -1 for a payload of another length
// than its form says, or names that break the rules above.
int dulo_decode_open_port(const char *buf, int32_t len, int32_t *port);
int dulo_decode_forward(const char *buf, int32_t len, dulo_ForwardRequest *out);
int dulo_decode_forwarder_reply(const char *buf, int32_t len, dulo_ForwarderReply *out);

#endif
