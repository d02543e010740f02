// An Ascension Flock of Birds on a pseudo-terminal (its master bird's line).
//
// It obeys what the driver sends: "B" (point: stop streaming, one record per
// bird), "@" (stream: one record per bird every period), "G" (sleep), "P"
// with a parameter (0x32 auto-configuration of N units, 0x23 group mode),
// "O" with a parameter (0x24: 14 bus status bytes; 0x02: crystal MHz, 0;
// 0x06: the measurement-rate count, low byte first; 0x10: error code and
// address), and address-prefixed "]" and "L" with its two hemisphere bytes,
// which it takes and ignores. Records are 15 bytes with the bird's bus
// address in group mode, else 14. Birds circle until a test fixes a pose.
#ifndef DULO_DRIVERS_TRACKERS_FLOCK_FLOCK_EMULATOR_H
#define DULO_DRIVERS_TRACKERS_FLOCK_FLOCK_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/trackers/flock/flock_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct FlockConfig {
  int birds = 2;             // 1 ... 13
  bool ert = false;          // an extended range transmitter at bus address 1
  double rate_hz = 50.0;     // streaming cycles per second
  uint8_t crystal = 25;      // MHz; 0 answers a useless crystal speed
  uint16_t rate_count = 2000;
  int not_running_unit = -1;  // a status byte (unit 0 ...) without "running"
  uint8_t error_code = 0;     // answer to "O" 0x10
  bool no_count_answer = false;  // "O" 0x06 goes unanswered
};

class FlockEmulator : public Emulator {
 public:
  explicit FlockEmulator(const FlockConfig &config, std::unique_ptr<Transport> transport = nullptr);

  // Bird index from 0; fixes the bird's pose.
  void set_pose(int bird, const float position_in[3], const float quat_wxyz[4]);
  void set_not_running(int unit);
  // The next `count` records begin without the phasing bit.
  void drop_phasing_bit(int count);
  // The next `count` records carry a bus address no bird has.
  void send_bad_address(int count);
  // The next `count` records of `bird` are not sent.
  void lose_records(int bird, int count);

  bool streaming() const;
  bool group_mode() const;
  // "B" requests seen so far.
  long points_asked() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  void command(const std::string &cmd);
  size_t command_length(const std::string &cmd) const;
  void send_cycle(Clock::time_point now);
  std::string status_answer() const;

  const FlockConfig config_;
  const Clock::time_point start_;
  // Guarded by mu_:
  dulo_flock::DeviceSample sample_[dulo_flock::kMaxBirds];
  bool fixed_[dulo_flock::kMaxBirds] = {};
  int lose_[dulo_flock::kMaxBirds] = {};
  int not_running_;
  int units_;
  bool streaming_ = false;
  bool group_ = false;
  int no_phasing_ = 0;
  int bad_address_ = 0;
  long points_ = 0;
  Clock::time_point next_cycle_;
  std::string cmd_;
};

}  // namespace dulo_emu

#endif
