/*
 * Plays the sensor's side of the polled protocol. handle_input walks each byte the driver writes
 * and queues the answer. A "G" builds a packet in send_packet, either from a slow rocking motion
 * or from the words a test fixed with set_raw. The test-facing setters and counters take mu_, and
 * each fault counter is spent one packet at a time.
 */
#include "drivers/trackers/crossbow/crossbow_emulator.h"

#include <cmath>
#include <utility>

#include "drivers/trackers/crossbow/crossbow_protocol.h"
#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_crossbow;

CrossbowEmulator::CrossbowEmulator(const CrossbowConfig &config,
                                   std::unique_ptr<Transport> transport)
    : Emulator("crossbow", 0xAA, std::move(transport)), config_(config), start_(Clock::now()) {}

void CrossbowEmulator::set_raw(int16_t roll, int16_t pitch, int16_t yaw_rate, int16_t ax,
                               int16_t ay, int16_t az) {
  std::lock_guard<std::mutex> lock(mu_);
  const int16_t v[6] = {roll, pitch, yaw_rate, ax, ay, az};
  for (int i = 0; i < 6; ++i) raw_[i] = v[i];
  // From here on, send_packet stops generating motion and repeats these words on every poll.
  fixed_ = true;
}

void CrossbowEmulator::bad_headers(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  bad_headers_ = count;
}

void CrossbowEmulator::bad_checksums(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  bad_checksums_ = count;
}

void CrossbowEmulator::version_without_end(bool on, int extra) {
  std::lock_guard<std::mutex> lock(mu_);
  no_end_ = on;
  extra_ = extra;
}

long CrossbowEmulator::polls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_;
}

int CrossbowEmulator::last_recalibration_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recalibration_count_;
}

void CrossbowEmulator::send_packet() {
  ++polls_;
  if (!fixed_) {
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    // Moves with the time since construction: roll peaks at 20 degrees, which raw_of turns into
    // round(20 * 32768 / 180) = 3641.
    raw_[0] = raw_of(20 * std::sin(t), 180);  // roll, degrees
    raw_[1] = raw_of(10 * std::cos(t), 180);  // pitch
    raw_[2] = 1000;
    // The driver reads these words at 1.5 times the configured range, 3 g here, which is why 10923
    // * 3 / 32768 comes to about 1 g on z.
    raw_[3] = 0;
    raw_[4] = 0;
    raw_[5] = 10923;  // about 1 g at a 2 g range
  }
  const int16_t accel[3] = {raw_[3], raw_[4], raw_[5]};
  std::string packet = encode_packet(raw_[0], raw_[1], raw_[2], accel);
  // When both faults are pending, bad headers are spent first, and a packet carries at most one
  // fault.
  if (bad_headers_ > 0) {
    --bad_headers_;
    packet[1] = 0x54;
  } else if (bad_checksums_ > 0) {
    --bad_checksums_;
    // Flips the low bit of the checksum's low byte, so only the checksum check fails.
    packet[23] = static_cast<char>(packet[23] ^ 0x01);
  }
  queue(FrameKind::kData, packet);
}

void CrossbowEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    // The byte after "z" is the count even when it arrives in a later call, since expect_count_
    // persists; it is kept unsigned and answered with "Z".
    if (expect_count_) {
      expect_count_ = false;
      recalibration_count_ = static_cast<uint8_t>(c);
      queue(FrameKind::kAnswer, "Z");
      continue;
    }
    switch (c) {
      case 'R':
        queue(FrameKind::kAnswer, "H");
        break;
      case 'S':
        // "R" already answered the "H", so only the seven bytes after it go out; after "RS" the
        // driver holds the eight bytes check_ident expects.
        queue(FrameKind::kAnswer, encode_ident(config_.serial_number).substr(1));
        break;
      case 'v':
        if (no_end_) {
          // With no_end_ the "$" never comes and extra_ filler bytes follow instead, so the
          // driver's version reader must stop on its time-out or its length cap.
          queue(FrameKind::kAnswer, config_.version + std::string(extra_, 'x'));
        } else {
          queue(FrameKind::kAnswer, config_.version + "$");
        }
        break;
      case 'G':
        send_packet();
        break;
      case 'z':
        expect_count_ = true;
        break;
      default:
        break;
    }
  }
}

// ---- Registrations: dulo_emulate's "crossbow" and its end-to-end row.

namespace {

EmulatorRegistration crossbow_emulator(
    "crossbow", "Crossbow inertial sensor: rocking slowly, turning, 1 g down", "dulo_Tracker_Crossbow",
    {{dulo_arg_int("serial", 0, 2147483647).or_default("16909060"), "serial number"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      CrossbowConfig config;
      config.serial_number = static_cast<uint32_t>(o.integer("serial"));
      return std::make_unique<CrossbowEmulator>(config);
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      return "dulo_Tracker_Crossbow " + name + " " + port + " 38400 2 100\n";
    });

// The end-to-end check: an empty string passes; otherwise the text names the first fault found in
// Tracker0's poses.
std::string unit_quaternions(ClientRecorder &records) {
  for (const _dulo_TRACKERCB &p : records["Tracker0"].poses) {
    if (p.position[0] != 0 || p.position[1] != 0 || p.position[2] != 0) {
      return "a position other than zero";
    }
    double n = 0;
    for (double q : p.orientation) n += q * q;
    if (std::fabs(n - 1) > 1e-9) return "an orientation that is not a unit quaternion";
  }
  return "";
}

EndToEndRegistration crossbow_row({
    "CrossbowPosesAccelerationsAndVelocities",
    "crossbow",
    {},
    "Tracker0",
    "",
    {{"Tracker0", kTrackerRecords, 10}},
    unit_quaternions,
    "",
});

}  // namespace

}  // namespace dulo_emu
