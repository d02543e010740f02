/*
 * Emulates the Dynasight sensor. Bytes from the driver go through handle_input, which answers
 * status requests and switches records on and off. on_tick sends a record each period of the
 * clamped rate while records are on. send_record builds each record, moving the target on its
 * circle unless set_position fixed it, and applies any pending two-status or passive-target
 * faults. The setters change the fault counters and the position under mu_. Two registrations
 * offer the emulator to dulo_emulate and to an end-to-end test.
 */
#include "drivers/trackers/dynasight/dynasight_emulator.h"

#include <cmath>
#include <utility>

#include "drivers/trackers/dynasight/dynasight_protocol.h"
#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_dynasight;

namespace {

// While the driver's backlog is at this size or above, records are dropped rather than queued.
constexpr size_t kMaxBacklog = 2048;

// NaN and rates below 0.1 become 0.1, and rates above 5000 become 5000. This keeps the period in
// on_tick finite: 0 Hz gives 10 s and 1e6 Hz gives 0.2 ms.
double clamp_rate(double hz) {
  if (!(hz >= 0.1)) return 0.1;
  return hz > 5000 ? 5000 : hz;
}

}  // namespace

DynasightEmulator::DynasightEmulator(const DynasightConfig &config,
                                     std::unique_ptr<Transport> transport)
    : Emulator("dynasight", 0x80, std::move(transport)),
      rate_hz_(clamp_rate(config.rate_hz)),
      start_(Clock::now()),
      next_(start_) {}

void DynasightEmulator::set_position(double x, double y, double z) {
  std::lock_guard<std::mutex> lock(mu_);
  position_[0] = x;
  position_[1] = y;
  position_[2] = z;
  fixed_ = true;
}

void DynasightEmulator::two_status_bytes(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  two_status_ = count;
}

void DynasightEmulator::passive_target(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  passive_ = count;
}

bool DynasightEmulator::streaming() const {
  std::lock_guard<std::mutex> lock(mu_);
  return streaming_;
}

void DynasightEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    // Each Ctrl-C stops the records and makes the next '0' or '4' a command. In the reset's
    // sequences, the three Ctrl-C leave stopped_ set for the digit that follows them.
    if (b == kCtrlC) {
      streaming_ = false;
      stopped_ = true;
    } else if (b == kStatusRequest) {
      // A status request is answered whether or not records are streaming.
      queue(FrameKind::kAnswer, status_answer());
    } else if (stopped_ && c == '0') {
      stopped_ = false;
      streaming_ = true;
      // Moving the schedule to now sends the first record on the next tick.
      next_ = Clock::now();
    } else if (stopped_ && c == '4') {
      stopped_ = false;
    }
  }
}

std::string DynasightEmulator::corrupt_answer(const std::string &answer) {
  std::string bad = answer;
  // Clearing byte 0 removes its bit 7, so status_result rejects the answer with -1.
  if (!bad.empty()) bad[0] = 0x00;
  return bad;
}

void DynasightEmulator::send_record(Clock::time_point now) {
  // An unfixed target turns one radian per second on a 0.3 m circle at 1.5 m. At t = pi/2 s it is
  // at (0, 0.3, 1.5).
  if (!fixed_) {
    const double t = std::chrono::duration<double>(now - start_).count();
    position_[0] = 0.3 * std::cos(t);
    position_[1] = 0.3 * std::sin(t);
    position_[2] = 1.5;
  }
  uint8_t extra = 0;
  uint8_t second = 0x80;
  // Bit 2 of byte 0 together with bit 1 of byte 1 (0x82) is what check_record reports as
  // kPassiveTarget.
  if (passive_ > 0) {
    --passive_;
    extra = 0x04;
    second = 0x82;
  }
  std::string record = encode_record(position_, extra, second);
  if (two_status_ > 0) {
    --two_status_;
    // The y pair is overwritten after encoding because encode_record itself never puts two status
    // bytes in a pair.
    record[4] = static_cast<char>(0x80);
    record[5] = static_cast<char>(0x81);
  }
  queue(FrameKind::kData, record);
}

double DynasightEmulator::on_tick(Clock::time_point now) {
  if (!streaming_) return -1;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / rate_hz_));
  if (now >= next_) {
    // A full backlog drops this record, but the schedule still advances.
    if (driver_backlog() < kMaxBacklog) send_record(now);
    next_ += period;
    // After falling more than a period behind, the schedule restarts from now instead of sending
    // catch-up records.
    if (next_ <= now) next_ = now + period;
  }
  // Gives the milliseconds until the next record, for example about 16.7 at 60 Hz.
  return std::chrono::duration<double, std::milli>(next_ - now).count();
}

// ---- Registrations: dulo_emulate's "dynasight" and its end-to-end row.

namespace {

EmulatorRegistration dynasight_emulator(
    "dynasight", "Dynasight optical sensor: one target circling 1.5 m up", "dulo_Tracker_Dyna",
    {{dulo_arg_double("rate").or_default("60"), "records per second, 0.1-5000"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      return std::make_unique<DynasightEmulator>(DynasightConfig{o.real("rate")});
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // The driver line asks for one target at 19200 baud on the emulator's port.
      return "dulo_Tracker_Dyna " + name + " 1 " + port + " 19200\n";
    });

// The target circles 0.3 m around the axis at a height of 1.5 m; one
// exponent-4 unit is 0.8 mm.
std::string circles(ClientRecorder &records) {
  // Returns a description of the first pose that fails; an empty result means every pose passed.
  for (const _dulo_TRACKERCB &p : records["Tracker0"].poses) {
    if (p.sensor_index != 0) return "a pose of a sensor other than 0";
    if (std::fabs(p.position[2] - 1.5) > 1e-3) return "a pose off its height";
    if (std::fabs(std::hypot(p.position[0], p.position[1]) - 0.3) > 2e-3) {
      return "a pose off its circle";
    }
    if (p.orientation[3] != 1.0) return "an orientation other than the identity";
  }
  return "";
}

EndToEndRegistration dynasight_row({
    "DynasightPositionsInMetres",
    "dynasight",
    {"--rate", "100"},
    "Tracker0",
    "",
    {{"Tracker0", kTrackerRecords, 10}},
    circles,
    "",
});

}  // namespace

}  // namespace dulo_emu
