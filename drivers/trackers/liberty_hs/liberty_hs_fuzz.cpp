// The Liberty HS fuzz entry: the driver's record reader, already streaming,
// fed the fuzzer's bytes as bulk reads (mode bits 0-5: the most a read
// brings, 1 ... 64 bytes, so records are cut anywhere; bit 6: three markers
// instead of one). One driver per marker count, kept.
#include <unistd.h>

#include <memory>
#include <string>

#include "drivers/trackers/liberty_hs/liberty_hs.h"
#include "emulators/registry.h"

namespace {

// Bulk reads from a descriptor, at most `chunk` bytes each.
class FdTransport : public dulo_USB_Transport {
 public:
  int fd = -1;
  int chunk = 64;
  int open(uint16_t, uint16_t) override { return 0; }
  void close() override {}
  bool is_open() const override { return true; }
  int bulk_write(uint8_t, const unsigned char *, int length, int, int *transferred) override {
    *transferred = length;
    return dulo_USB_OK;
  }
  int bulk_read(uint8_t, unsigned char *buffer, int length, int, int *transferred) override {
    *transferred = 0;
    if (fd < 0) return dulo_USB_ERROR;
    if (dulo_emu::bytes_waiting(fd) == 0) return dulo_USB_TIMEOUT;
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(length < chunk ? length : chunk));
    if (n <= 0) return dulo_USB_TIMEOUT;
    *transferred = static_cast<int>(n);
    return dulo_USB_OK;
  }
};

class LibertyHs : public dulo_Tracker_LibertyHS {
 public:
  LibertyHs(const char *name, dulo_Connection *c, int markers, FdTransport *t)
      : dulo_Tracker_LibertyHS(name, c, 115200, 0, markers, 0, nullptr, 16,
                               std::unique_ptr<dulo_USB_Transport>(t)) {}
  int read_record() { return get_report(); }
};

void feed(dulo_Connection *c, uint8_t mode, int fd) {
  static FdTransport *transports[2] = {};
  static LibertyHs *made[2] = {};
  const int key = (mode >> 6) & 1;
  if (made[key] == nullptr) {
    transports[key] = new FdTransport;
    made[key] = new LibertyHs(key ? "LibertyHs3" : "LibertyHs1", c, key ? 3 : 1, transports[key]);
  }
  LibertyHs *t = made[key];
  transports[key]->fd = fd;
  transports[key]->chunk = 1 + (mode & 63);
  t->state = dulo_TRACKER_SYNCING;
  t->bytes_in_buffer = 0;
  t->read_position = 0;
  dulo_emu::fuzz_pump(fd, 4096, [t] { return t->state == dulo_TRACKER_FAIL ? 0 : t->read_record(); });
  transports[key]->fd = -1;
}

dulo_emu::FuzzRegistration registration("libertyhs", feed);

}  // namespace
