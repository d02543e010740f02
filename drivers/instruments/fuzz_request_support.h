// The instruments' request fuzzers' common step: one fuzz input delivered
// to a device's request handlers the way a client's message arrives.
#ifndef DULO_DRIVERS_INSTRUMENTS_FUZZ_REQUEST_SUPPORT_H
#define DULO_DRIVERS_INSTRUMENTS_FUZZ_REQUEST_SUPPORT_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "core/connection.h"

// The first byte of `data` picks one of `types`, the rest is the payload,
// packed on `c` from `sender` and handed to the handlers by the
// connection's mainloop. An empty input or one above 4096 bytes is passed
// over (false).
template <size_t N>
bool dulo_fuzz_deliver_request(dulo_Connection *c, dulo_int32 sender, const dulo_int32 (&types)[N],
                               const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return false;
  const timeval now = {1, 0};
  c->pack_message(static_cast<dulo_uint32>(size - 1), now, types[data[0] % N], sender,
                  reinterpret_cast<const char *>(data + 1), dulo_CONNECTION_RELIABLE);
  c->mainloop();
  return true;
}

#endif
