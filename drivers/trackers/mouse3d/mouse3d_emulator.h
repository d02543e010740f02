// An ultrasonic 3D mouse on a pseudo-terminal (or a test's socket line).
//
// "*R" resets it (no answer); "*" 0x05 asks for the 2-byte self-test
// answer (0x3F 0x01 when everything passes); "*d" demands one 16-byte
// record; "*$" 0x02 0x07 n sets the filtering count. The mouse moves along
// a circle with its buttons counting until a test fixes its values. Faults
// beyond the common ones (drop_bytes gives short records): a failing
// self-test bit, records without a pose.
#ifndef DULO_DRIVERS_TRACKERS_MOUSE3D_MOUSE3D_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_MOUSE3D_MOUSE3D_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "emulators/emulator.h"

namespace dulo_emu {

struct Mouse3DConfig {};

class Mouse3DEmulator : public Emulator {
 public:
  explicit Mouse3DEmulator(const Mouse3DConfig &config,
                           std::unique_ptr<Transport> transport = nullptr);

  // Fixes the raw values of the records: x, y, z in thousandths of an inch
  // (y as the device measures it), angles in 1/40 degree, status bits 0-4
  // (bit 4 is button 0).
  void set_raw(int32_t x, int32_t y, int32_t z, int a, int b, int c, uint8_t buttons);
  // The next `count` self-test answers clear `mask` in byte `byte`.
  void fail_self_test(int byte, uint8_t mask, int count);
  // The next `count` records have the no-pose bit.
  void no_pose(int count);
  int filtering_count() const;
  long demands() const;
  long self_tests() const;

 protected:
  void handle_input(const std::string &bytes) override;

 private:
  void command(const std::string &c);
  void send_record();

  const Clock::time_point start_;
  // Guarded by mu_:
  std::string pending_;
  bool fixed_ = false;
  int32_t xyz_[3] = {0, 0, 0};
  int angles_[3] = {0, 0, 0};
  uint8_t buttons_ = 0;
  int fail_byte_ = 0;
  uint8_t fail_mask_ = 0;
  int fail_count_ = 0;
  int no_pose_ = 0;
  int filtering_ = -1;
  long demands_ = 0;
  long self_tests_ = 0;
};

}  // namespace dulo_emu

#endif
