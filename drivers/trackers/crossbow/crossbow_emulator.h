// A Crossbow inertial sensor on a pseudo-terminal (or a test's socket line).
//
// "R" answers "H"; "S" the serial number (0xFF, four bytes, their checksum,
// 0xFF); "v" the version text ending "$"; "G" one 24-byte packet; "z" and a
// count byte "Z"; "P" (polled mode) nothing. The sensor rocks slowly until
// a test fixes its values. Faults beyond the common ones: packets with a
// bad header or checksum, a version text without its "$".
#ifndef DULO_DRIVERS_TRACKERS_CROSSBOW_CROSSBOW_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_CROSSBOW_CROSSBOW_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "emulators/emulator.h"

namespace dulo_emu {

struct CrossbowConfig {
  uint32_t serial_number = 0x01020304;
  std::string version = "DMU-VGX 1.0";
};

class CrossbowEmulator : public Emulator {
 public:
  explicit CrossbowEmulator(const CrossbowConfig &config,
                            std::unique_ptr<Transport> transport = nullptr);

  // Fixes the raw words of the packets.
  void set_raw(int16_t roll, int16_t pitch, int16_t yaw_rate, int16_t ax, int16_t ay, int16_t az);
  // The next `count` packets have the header 0xAA54 / a wrong checksum.
  void bad_headers(int count);
  void bad_checksums(int count);
  // The version text is sent without "$" and followed by `extra` more
  // bytes of text (none: the line goes quiet after the text).
  void version_without_end(bool on, int extra = 0);
  long polls() const;
  int last_recalibration_count() const;

 protected:
  void handle_input(const std::string &bytes) override;

 private:
  void send_packet();

  const CrossbowConfig config_;
  const Clock::time_point start_;
  // Guarded by mu_:
  bool fixed_ = false;
  int16_t raw_[6] = {};
  int bad_headers_ = 0;
  int bad_checksums_ = 0;
  bool no_end_ = false;
  int extra_ = 0;
  bool expect_count_ = false;
  int recalibration_count_ = -1;
  long polls_ = 0;
};

}  // namespace dulo_emu

#endif
