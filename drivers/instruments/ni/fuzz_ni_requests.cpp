// Client requests to a National Instruments server, as they come off the
// wire: the first input byte picks the request (change, change-channels,
// a new connection), the rest is its payload, packed on the server's
// connection and delivered to its handlers. Whatever the payload, nothing
// is read past its end, nothing is stored outside the outputs and every
// stored value is within the voltage range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "drivers/instruments/fuzz_request_support.h"
#include "drivers/instruments/ni/ni.h"

namespace {

struct Bench {
  Bench() {
    connection = dulo_create_server_connection("loopback:");
    ni = new dulo_National_Instruments_Server("NI0", connection, "fuzz", 4, 8, 1.0, true, 0, 0,
                                              false, 0, true, -10, 10);
    sender = connection->register_sender("NI0");
  }
  dulo_Connection *connection;
  dulo_National_Instruments_Server *ni;
  dulo_int32 sender;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Bench bench;
  const dulo_int32 types[3] = {bench.ni->change_request_type,
                               bench.ni->change_channels_request_type,
                               bench.ni->got_connection_type};
  if (!dulo_fuzz_deliver_request(bench.connection, bench.sender, types, data, size)) return 0;
  for (int i = 0; i < dulo_MAX_ANALOG_OUTPUT_CHANNELS; ++i) {
    const double v = bench.ni->output_values[i];
    if (i >= bench.ni->output_count ? v != 0 : !(v >= -10 && v <= 10)) std::abort();
  }
  return 0;
}
