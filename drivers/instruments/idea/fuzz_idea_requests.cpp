// Client requests to an IDEA drive, as they come off the wire: the first
// input byte picks the request (change, change-channels, ping), the rest is
// its payload, packed on the driver's connection and delivered to its
// handlers. Whatever the payload, nothing is read past its end and no value
// reaches the drive unchecked; the drive has no port, so moves go nowhere.
#include <cstddef>
#include <cstdint>

#include "drivers/instruments/fuzz_request_support.h"
#include "drivers/instruments/idea/idea.h"
#include "foundation/time_seam.h"

namespace {

struct Bench {
  Bench() {
    dulo_set_time_scale(0.001);
    connection = dulo_create_server_connection("loopback:");
    dulo_IDEA_Settings s;
    s.high_limit_input = 2;
    s.low_limit_input = 1;
    drive = new dulo_IDEA("Drive0", connection, "/nonexistent/fuzz-serial-port", s);
    sender = connection->register_sender("Drive0");
  }
  dulo_Connection *connection;
  dulo_IDEA *drive;
  dulo_int32 sender;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Bench bench;
  const dulo_int32 types[3] = {bench.drive->change_request_type,
                               bench.drive->change_channels_request_type,
                               bench.drive->ping_message_type};
  dulo_fuzz_deliver_request(bench.connection, bench.sender, types, data, size);
  return 0;
}
