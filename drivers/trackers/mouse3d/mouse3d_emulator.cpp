/*
 * Plays the 3D mouse for driver tests. handle_input() collects bytes into commands, command()
 * answers the self-test, sends records for demands and stores the filtering count, and
 * send_record() encodes either values fixed by set_raw() or values that move with the time since
 * construction. A test configures the emulator through its public setters and reads counters back
 * through getters, all under mu_. The file also registers the emulator under "3dmouse" along with
 * an end-to-end row that checks the poses lie on the circle.
 */
#include "drivers/trackers/mouse3d/mouse3d_emulator.h"

#include <cmath>
#include <utility>

#include "drivers/trackers/mouse3d/mouse3d_protocol.h"
#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_mouse3d;

// The configuration is empty and ignored. start_ is the time origin for the circling motion.
Mouse3DEmulator::Mouse3DEmulator(const Mouse3DConfig &, std::unique_ptr<Transport> transport)
    : Emulator("3dmouse", '*', std::move(transport)), start_(Clock::now()) {}

void Mouse3DEmulator::set_raw(int32_t x, int32_t y, int32_t z, int a, int b, int c,
                              uint8_t buttons) {
  std::lock_guard<std::mutex> lock(mu_);
  xyz_[0] = x;
  xyz_[1] = y;
  xyz_[2] = z;
  angles_[0] = a;
  angles_[1] = b;
  angles_[2] = c;
  // Only bits 0-4 are kept, so the buttons can never set the no-pose bit 0x20. fixed_ stops the
  // motion for good.
  buttons_ = buttons & 0x1F;
  fixed_ = true;
}

void Mouse3DEmulator::fail_self_test(int byte, uint8_t mask, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  // Any byte other than 1 becomes 0, so the index always stays inside the 2-byte answer.
  fail_byte_ = byte == 1 ? 1 : 0;
  fail_mask_ = mask;
  fail_count_ = count;
}

void Mouse3DEmulator::no_pose(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  no_pose_ = count;
}

int Mouse3DEmulator::filtering_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return filtering_;
}

long Mouse3DEmulator::demands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return demands_;
}

long Mouse3DEmulator::self_tests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return self_tests_;
}

// Bytes outside a command are skipped until a '*' arrives. For example, "*R*\x05" gives two
// commands, and "*$\x02\x07\x04" is one command of 5 bytes.
void Mouse3DEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (pending_.empty() && c != '*') continue;  // between commands
    pending_ += c;
    if (pending_.size() < 2) continue;
    // "*$" takes three more bytes; every other command is two.
    if (pending_[1] == '$' && pending_.size() < 5) continue;
    command(pending_);
    pending_.clear();
  }
}

void Mouse3DEmulator::command(const std::string &c) {
  switch (c[1]) {
    // The passing answer has the chosen mask cleared while fail_count_ lasts, one answer per
    // count.
    case 0x05: {
      ++self_tests_;
      std::string answer = self_test_answer();
      if (fail_count_ > 0) {
        --fail_count_;
        answer[fail_byte_] = static_cast<char>(answer[fail_byte_] & ~fail_mask_);
      }
      queue(FrameKind::kAnswer, answer);
      break;
    }
    case 'd':
      send_record();
      break;
    case '$':
      // Byte 4 is the count, after the fixed 0x02 0x07.
      filtering_ = static_cast<uint8_t>(c[4]);
      break;
    default:  // "*R" and others: no answer
      break;
  }
}

void Mouse3DEmulator::send_record() {
  ++demands_;
  if (!fixed_) {
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    // The motion is a circle of radius 10000 thousandths of an inch (10 inches) at a height of
    // 20000. Angle B gains 400 units a second, which is 10 degrees a second in 1/40 degree units,
    // and wraps at 14400, which is 360 degrees.
    xyz_[0] = static_cast<int32_t>(std::lround(10000 * std::cos(t)));  // 10 inches around
    xyz_[1] = static_cast<int32_t>(std::lround(10000 * std::sin(t)));
    xyz_[2] = 20000;
    angles_[0] = 0;
    angles_[1] = static_cast<int>(std::lround(std::fmod(t * 400, 14400)));  // 10 deg/s
    angles_[2] = 0;
    // A single status bit at a time, moving on each second: at t = 2.5 s it is bit 2. Bit 4 is
    // button 0.
    buttons_ = static_cast<uint8_t>(1u << (static_cast<long>(t) % 5));
  }
  uint8_t status = buttons_;
  if (no_pose_ > 0) {
    --no_pose_;
    status |= kNoPoseBit;
  }
  queue(FrameKind::kData,
        encode_record(status, xyz_[0], xyz_[1], xyz_[2], angles_[0], angles_[1], angles_[2]));
}

// ---- Registrations: dulo_emulate's "3dmouse" and its end-to-end row.

namespace {

EmulatorRegistration mouse3d_emulator(
    "3dmouse", "ultrasonic 3D mouse: circling 10 inches around, turning, buttons in turn",
    "dulo_Tracker_3DMouse", {},
    [](const dulo_ConfigArgs &) -> std::unique_ptr<Emulator> {
      return std::make_unique<Mouse3DEmulator>(Mouse3DConfig{});
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The driver line uses 19200 baud and a filtering count of 1, so no filtering command is
      // sent.
      return "dulo_Tracker_3DMouse " + name + " " + port + " 19200 1\n";
    });

// 10 000 thousandths of an inch around the axis, 20 000 up.
std::string circles(ClientRecorder &records) {
  // 20000 thousandths of an inch is 20 inches, 0.508 m; a radius of 10000 is 0.254 m. The radius
  // check is looser because positions are rounded to single precision. The result is empty when
  // every pose passes.
  for (const _dulo_TRACKERCB &p : records["Mouse0"].poses) {
    if (std::fabs(p.position[2] - 0.508) > 1e-6) return "a pose off its height";
    if (std::fabs(std::hypot(p.position[0], p.position[1]) - 0.254) > 5e-5) {
      return "a pose off its circle";
    }
  }
  return "";
}

EndToEndRegistration mouse3d_row({
    "Mouse3DPosesAndButtons",
    "3dmouse",
    {},
    "Mouse0",
    "",
    {{"Mouse0", kTrackerRecords, 10}, {"Mouse0", kButtonRecords, 1}},
    circles,
    "",
});

}  // namespace

}  // namespace dulo_emu
