// Feeds arbitrary bytes to the forwarder's decoders (open-port and forward
// requests, replies): a decoder must never read past the payload, and what
// it accepts must encode back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/forwarder_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  // An exact copy on the heap, so that ASan sees any read past its end.
  char *payload = static_cast<char *>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(payload, data, size);
  const int32_t len = static_cast<int32_t>(size);
  char again[dulo_FORWARDER_MAX_PAYLOAD];

  int32_t port = 0;
  if (dulo_decode_open_port(payload, len, &port) == 0) {
    const int n = dulo_encode_open_port(again, port);
    if (n != len || std::memcmp(again, payload, size) != 0) std::abort();
  }
  dulo_ForwardRequest request;
  if (dulo_decode_forward(payload, len, &request) == 0) {
    const int n = dulo_encode_forward(again, request);
    if (n != len || std::memcmp(again, payload, size) != 0) std::abort();
  }
  dulo_ForwarderReply reply;
  if (dulo_decode_forwarder_reply(payload, len, &reply) == 0) {
    const int n = dulo_encode_forwarder_reply(again, reply);
    if (n != len || std::memcmp(again, payload, size) != 0) std::abort();
  }
  std::free(payload);
  return 0;
}
