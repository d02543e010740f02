// The Liberty Latus (HS) as a device model, and the two ways drivers reach
// it without hardware:
//   - FakeLibertyHsTransport: the model behind the USB transport interface,
//     in the driver's own process (tests, fuzzing), with faults: reads that
//     split records, garbage before the next output, short writes, a device
//     that vanishes;
//   - LibertyHsEmulator: the model served on a local SOCK_SEQPACKET socket
//     (dulo_emulate libertyhs; a driver line names the socket's path as its
//     usb_device), one packet per bulk transfer.
//
// The model obeys: Ctrl-V CR (who am I: an answer of the configured length
// beginning '0'), Ctrl-U "0" CR (the 12-byte marker map, byte 10 a bit per
// marker up), "L<digit>" CR (launches the next marker, unless launches are
// refused), "C" CR (continuous "LU" records), "P" (continuous off), "Q1" CR
// (clear the clock), Ctrl-Y (continuous off); other lines are accepted and
// ignored. Markers stay up across resets, as on the device.
#ifndef DULO_DRIVERS_TRACKERS_LIBERTY_HS_LIBERTY_HS_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_LIBERTY_HS_LIBERTY_HS_EMULATOR_H

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/trackers/liberty/liberty_protocol.h"
#include "drivers/usb_transport.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct LibertyHsConfig {
  int stations = 2;         // markers the device can track, 1 ... 8
  int markers_up = 0;       // markers already launched
  bool launches = true;     // "L" launches a marker
  int whoami_length = 288;  // 1 ... 1024
  double rate_hz = 120;     // socket emulator: record sets per second
};

class LibertyHsModel {
 public:
  explicit LibertyHsModel(const LibertyHsConfig &config);

  // What one bulk write carried.
  void command(const std::string &bytes);
  // Output waiting for the driver (answers, records), taken.
  std::string take_output();
  bool has_output() const { return !output_.empty(); }
  // One record per marker up, when continuous; the device's clock in ms.
  void add_records(double clock_ms);

  bool continuous() const { return continuous_; }
  int markers_up() const { return markers_up_; }
  int launches_sent() const { return launches_; }
  void set_pose(int marker, const float position[3], const float quat_wxyz[4]);
  // The device clock's zero (set by "Q1").
  std::chrono::steady_clock::time_point clock_zero() const { return clock_zero_; }
  // Everything the driver sent.
  const std::string &received() const { return received_; }

 private:
  void line(const std::string &text);

  const int stations_;
  const bool launches_allowed_;
  const int whoami_length_;
  int markers_up_;
  int launches_ = 0;
  bool continuous_ = false;
  int frame_ = 0;
  std::string line_;
  std::string output_;
  std::string received_;
  dulo_liberty::DeviceSample sample_[dulo_liberty::kMaxStations];
  bool fixed_[dulo_liberty::kMaxStations] = {};
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point clock_zero_;
};

// The model in-process behind dulo_USB_Transport. Reads produce records on
// demand: a read while continuous and with nothing waiting makes one record
// per marker up.
class FakeLibertyHsTransport : public dulo_USB_Transport {
 public:
  explicit FakeLibertyHsTransport(const LibertyHsConfig &config);

  int open(uint16_t vendor, uint16_t product) override;
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  int bulk_write(uint8_t endpoint, const unsigned char *bytes, int length, int timeout_ms,
                 int *transferred) override;
  int bulk_read(uint8_t endpoint, unsigned char *buffer, int length, int timeout_ms,
                int *transferred) override;

  LibertyHsModel &model() { return model_; }
  // --- Faults ---
  // Each read brings at most `bytes` (0: no limit), so records are cut.
  void set_read_chunk(int bytes) { chunk_ = bytes; }
  // Bytes sent before the next output.
  void inject(const std::string &bytes) { pending_ += bytes; }
  // The next write beginning with `prefix` moves one byte less than asked.
  void short_write(const std::string &prefix) { short_prefix_ = prefix; }
  // Every transfer fails and the device cannot be opened.
  void vanish(bool gone) { gone_ = gone; }
  // The bulk-out transfers, one string each.
  const std::string &written() const { return model_.received(); }

 private:
  LibertyHsModel model_;
  std::string pending_;
  std::string short_prefix_;
  int chunk_ = 0;
  bool open_ = false;
  bool gone_ = false;
};

// The model on a local packet socket for dulo_emulate; device_path() is the
// socket's path (in a fresh temporary directory, removed at destruction).
class LibertyHsEmulator : public Emulator {
 public:
  explicit LibertyHsEmulator(const LibertyHsConfig &config);

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  LibertyHsModel model_;
  double rate_hz_;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
