// image_test_server: an imager "TestImage" on port 3883 that sends a moving
// 256 x 256 slope of 8-bit values, ten frames a second, until it is
// stopped. The imager to point a stream buffer at when there is no camera.
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/help_option.h"
#include "core/connection.h"
#include "core/imager.h"
#include "foundation/time_value.h"

namespace {

const int kSize = 256;
const int kFirstPartRows = 249;  // what fits one message; the rest is a second region

}  // namespace

int main(int argc, char *argv[]) {
  if (argc > 1 && dulo_help_requested(argc, argv)) {
    std::fprintf(stderr,
                 "Usage: %s\n  Serves the imager TestImage (256 x 256, one 8-bit channel) on "
                 "port 3883 until stopped.\n",
                 argv[0]);
    return 0;
  }
  dulo_Connection *connection = dulo_create_server_connection(":3883");
  if (connection == nullptr || !connection->doing_okay()) {
    std::fprintf(stderr, "Could not open connection\n");
    if (connection != nullptr) connection->removeReference();
    return -1;
  }
  dulo_Imager_Server server("TestImage", connection, kSize, kSize, 1);
  if (server.add_channel("Slope", "unsigned8bit", dulo_IMAGER_VALTYPE_UINT8, 0, 255, 1, 0) == -1) {
    std::fprintf(stderr, "Could not add channel\n");
    return -1;
  }
  std::vector<dulo_uint8> image(static_cast<size_t>(kSize) * kSize);
  for (unsigned frame = 0;; ++frame) {
    for (int j = 0; j < kSize; ++j) {
      for (int i = 0; i < kSize; ++i) {
        image[static_cast<size_t>(j) * kSize + i] = static_cast<dulo_uint8>((frame + i + j) % 256);
      }
    }
    server.send_begin_frame(0, kSize - 1, 0, kSize - 1);
    server.mainloop();
    server.send_region_using_base_pointer(0, 0, kSize - 1, 0, kFirstPartRows - 1, image.data(), 1,
                                          kSize);
    server.mainloop();
    server.send_region_using_base_pointer(0, 0, kSize - 1, kFirstPartRows, kSize - 1,
                                          image.data(), 1, kSize);
    server.mainloop();
    server.send_end_frame(0, kSize - 1, 0, kSize - 1);
    server.mainloop();
    connection->mainloop();
    dulo_SleepMsecs(100);
  }
}
