// Feeds arbitrary bytes to the receive path of a connection's peer: the
// greeting check, the frame parser, name announcements and id translation,
// with the messages dispatched to a real (in-process) connection's handlers.
//
// The first input byte picks how the rest is fed: bit 0 skips the greeting
// (so the fuzzer reaches frames at once), bits 1-7 give a chunk size for
// feeding the bytes in pieces (0: all at once).
#include <cstddef>
#include <cstdint>

#include "core/connection.h"
#include "core/connection_impl.h"
#include "core/endpoint.h"

namespace {

int count_message(void *userdata, dulo_HANDLERPARAM p) {
  // Touch every payload byte, so that a bad length shows up under ASan.
  unsigned sum = 0;
  for (dulo_int32 i = 0; i < p.payload_len; ++i) sum += static_cast<unsigned char>(p.buffer[i]);
  *static_cast<unsigned *>(userdata) += sum + 1;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  dulo_Connection *c = dulo_create_server_connection("loopback:");
  unsigned seen = 0;
  c->register_handler(dulo_ANY_TYPE, count_message, &seen);
  c->register_message_type("Tracker Pos/Quat");
  c->register_sender("Tracker0");
  {
    dulo_core::Endpoint peer(-1, "fuzz");
    if ((mode & 1) != 0) peer.skip_greeting();
    const size_t chunk = (mode >> 1) == 0 ? size : (mode >> 1);
    for (size_t at = 0; at < size && !peer.dead(); at += chunk) {
      const size_t n = size - at < chunk ? size - at : chunk;
      peer.input().append(data + at, n);
      peer.process_input(*dulo_ConnectionImpl::of(c));
    }
  }
  c->mainloop();
  c->removeReference();
  return 0;
}
