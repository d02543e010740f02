// image_test: an imager server and its client in one process, on port 3883.
// The server sends a 256 x 128 image of random 16-bit values one row at a
// time, over and over; the client reads every pixel of every row back and
// compares it with the stored one. Two full passes (256 good rows) end the
// test with success; a wrong pixel ends it with a failure status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/help_option.h"
#include "core/connection.h"
#include "core/imager.h"

namespace {

const int kCols = 256;
const int kRows = 128;
const int kRowsWanted = 256;

struct Check {
  const std::vector<dulo_uint16> *image = nullptr;
  const dulo_Imager_Remote *client = nullptr;
  int good_rows = 0;
  bool done = false;
  bool failed = false;
};

void handle_region(void *userdata, const _dulo_IMAGERREGIONCB info) {
  auto *check = static_cast<Check *>(userdata);
  const dulo_Imager_Region *region = info.region;
  const dulo_Imager_Channel *channel = check->client->channel(region->d_chanIndex);
  if (channel == nullptr) {
    std::printf("Warning: Illegal channel index (%d) in region report\n", region->d_chanIndex);
    return;
  }
  for (int r = region->d_rMin; r <= region->d_rMax; ++r) {
    for (int c = region->d_cMin; c <= region->d_cMax; ++c) {
      dulo_uint16 raw;
      if (!region->read_unscaled_pixel(c, r, raw)) {
        check->done = true;
        check->failed = true;
        return;
      }
      const int read = static_cast<int>(raw * channel->scale + channel->offset);
      const int stored = (*check->image)[static_cast<size_t>(r) * kCols + c];
      if (read != stored) {
        std::printf("Error: Read pixel (%d) does not match stored pixel (%d)\n", read, stored);
        check->done = true;
        check->failed = true;
        return;
      }
    }
  }
  std::printf("Got a region\n");
  if (++check->good_rows == kRowsWanted) {
    std::printf("Got %d rows -- success!\n", check->good_rows);
    check->done = true;
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc > 1 && dulo_help_requested(argc, argv)) {
    std::fprintf(stderr, "Usage: %s\n  Sends a test image on port 3883 and reads it back.\n",
                 argv[0]);
    return 0;
  }
  std::vector<dulo_uint16> image(static_cast<size_t>(kCols) * kRows);
  for (auto &pixel : image) pixel = static_cast<dulo_uint16>(std::rand());

  dulo_Connection *connection = dulo_create_server_connection(":3883");
  if (connection == nullptr || !connection->doing_okay()) {
    std::fprintf(stderr, "Could not open server connection\n");
    if (connection != nullptr) connection->removeReference();
    return -1;
  }
  auto *server = new dulo_Imager_Server("TestImage", connection, kCols, kRows, 1);
  if (server->add_channel("value", "unsigned16bit", dulo_IMAGER_VALTYPE_UINT16, 0, 65535, 1, 0) ==
      -1) {
    std::fprintf(stderr, "Could not add channel to server image\n");
    return -1;
  }
  auto *client = new dulo_Imager_Remote("TestImage@localhost");
  Check check;
  check.image = &image;
  check.client = client;
  if (client->register_region_handler(&check, handle_region) == -1) {
    std::fprintf(stderr, "Error: cannot register handler for regions\n");
    return -1;
  }

  int y = 0;
  while (!check.done) {
    server->send_region_using_base_pointer(0, 0, kCols - 1, y, y, image.data(), 1, kCols);
    server->mainloop();
    std::printf("Sent a region\n");
    y = y == kRows - 1 ? 0 : y + 1;
    connection->mainloop();
    client->mainloop();
  }

  delete client;
  delete server;
  connection->removeReference();
  return check.failed ? -1 : 0;
}
