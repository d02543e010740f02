// A Radamec SPI camera tracking head on a pseudo-terminal (or a test's
// socket line).
//
// It streams packets of one chosen type (0xA0, 0xA1, 0xA2 or 0xA6) at a
// chosen rate, the head panning slowly, until a test fixes its fields; it
// reads the driver's commands and checks their checksums (the reset sends
// A4 FF 02 9B, then A4 <camera> 01 with its checksum). Faults beyond the
// common ones: packets with a bad checksum, 0xA3 and 0xA5 packets, stray
// bytes that open no packet.
#ifndef DULO_DRIVERS_INPUT_BOXES_RADAMEC_RADAMEC_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_RADAMEC_RADAMEC_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/input_boxes/radamec/radamec_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct RadamecConfig {
  uint8_t type = 0xA0;
  double rate_hz = 50;
  uint8_t camera = 1;
};

class RadamecEmulator : public Emulator {
 public:
  explicit RadamecEmulator(const RadamecConfig &config,
                           std::unique_ptr<Transport> transport = nullptr);

  void set_type(uint8_t type);
  void set_head(const dulo_radamec::RawHead &head);
  void bad_checksums(int count);
  // One packet of `type` (0xA3 or 0xA5) before the next one.
  void send_unhandled(uint8_t type);
  // `count` bytes outside 0xA0 ... 0xA6 before the next packet.
  void stray_bytes(int count);

  // Commands the driver sent with a good / a bad checksum, in order.
  std::vector<std::string> good_commands() const;
  int bad_commands() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  void send_packet(Clock::time_point now);

  const double rate_hz_;
  const uint8_t camera_;
  const Clock::time_point start_;
  // Guarded by mu_:
  uint8_t type_;
  bool fixed_ = false;
  dulo_radamec::RawHead head_;
  int bad_checksums_ = 0;
  std::string unhandled_;
  int stray_ = 0;
  std::string command_;
  std::vector<std::string> good_;
  int bad_ = 0;
  Clock::time_point next_;
};

}  // namespace dulo_emu

#endif
