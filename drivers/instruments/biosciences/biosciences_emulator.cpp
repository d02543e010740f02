/*
 * Stands in for the controller. Incoming bytes go through handle_input() and the line reader to
 * command(). command() answers T1-T6 with a data frame holding the current temperature, and obeys
 * and records set point and ON/OFF lines. Temperatures are not updated on a timer: drift() catches
 * up with the real time elapsed whenever a command arrives. The public accessors take mu_ for each
 * read or change. The registrations build an emulator from its options and give the device line
 * for the end-to-end row, whose check keeps every reported temperature between 20 and 37.5.
 */
#include "drivers/instruments/biosciences/biosciences_emulator.h"

#include <cmath>
#include <string>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_bios;

namespace {

// Degrees per second of real time, applied toward the set point.
const double kDriftPerSecond = 0.5;  // degrees, toward the set point
// Length limit handed to the line reader for each command.
const size_t kMaxLine = 256;
// Caps each record at 4096 lines. Lines beyond it are still obeyed but not recorded.
const size_t kMaxRecorded = 4096;

}  // namespace

BiosciencesEmulator::BiosciencesEmulator(const BiosciencesConfig &config,
                                         std::unique_ptr<Transport> transport)
    : Emulator("biosciences", '\r', std::move(transport)), last_drift_(Clock::now()) {
  for (int i = 0; i < kTemperatures; ++i) temperatures_[i] = config.temperatures[i];
}

void BiosciencesEmulator::set_temperature(int index, double degrees) {
  std::lock_guard<std::mutex> lock(mu_);
  // An index outside 0-5 is ignored.
  if (index >= 0 && index < kTemperatures) temperatures_[index] = degrees;
}

double BiosciencesEmulator::temperature(int index) const {
  std::lock_guard<std::mutex> lock(mu_);
  // An index outside 0-5 reads as 0.
  return index >= 0 && index < kTemperatures ? temperatures_[index] : 0;
}

void BiosciencesEmulator::set_letters_only(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  letters_only_ = on;
}

void BiosciencesEmulator::set_no_return(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  no_return_ = on;
}

std::vector<std::string> BiosciencesEmulator::commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

std::vector<std::string> BiosciencesEmulator::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool BiosciencesEmulator::control_on() const {
  std::lock_guard<std::mutex> lock(mu_);
  return control_;
}

double BiosciencesEmulator::set_point(int channel) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Any channel other than 1 or 2 reads as 0.
  return channel == 1 || channel == 2 ? set_points_[channel - 1] : 0;
}

void BiosciencesEmulator::drift(Clock::time_point now) {
  // Example: 3 s since the last drift gives a 1.5-degree step. A temperature of 21 with a set
  // point of 37.5 becomes 22.5; once the gap is within the step, the temperature lands on the set
  // point exactly.
  const double step = kDriftPerSecond * std::chrono::duration<double>(now - last_drift_).count();
  // Moved even while control is off, so that idle time is never applied later.
  last_drift_ = now;
  if (!control_) return;
  // Only the first kSetPoints temperatures follow set points; the others stay where they are set.
  for (int i = 0; i < kSetPoints; ++i) {
    const double gap = set_points_[i] - temperatures_[i];
    temperatures_[i] += std::fabs(gap) <= step ? gap : (gap > 0 ? step : -step);
  }
}

void BiosciencesEmulator::command(const std::string &text) {
  int channel = 0;
  double degrees = 0;
  // Only exactly two characters, T1 to T6, form a reading request; "T7" or "T12" falls through to
  // the other commands.
  if (text.size() == 2 && text[0] == 'T' && text[1] >= '1' && text[1] <= '6') {
    if (requests_.size() < kMaxRecorded) requests_.push_back(text);
    const int i = text[1] - '1';
    drift(Clock::now());
    std::string reply = letters_only_ ? std::string("ERR\r") : reading_reply(temperatures_[i]);
    // Drops the trailing carriage return that both reply forms end with.
    if (no_return_) reply.pop_back();
    queue(FrameKind::kData, reply);
    return;
  }
  if (text == "ON" || text == "OFF") {
    // Drifting before the change applies the elapsed time under the old control state and set
    // point.
    drift(Clock::now());
    control_ = text == "ON";
  } else if (parse_set_point_command(text, &channel, &degrees)) {
    drift(Clock::now());
    // The parser's channel is 1-based.
    set_points_[channel - 1] = degrees;
  } else {
    // Unknown lines are neither obeyed nor recorded.
    return;
  }
  if (commands_.size() < kMaxRecorded) commands_.push_back(text);
}

void BiosciencesEmulator::handle_input(const std::string &bytes) {
  lines_.feed(bytes, kMaxLine, [this](const std::string &line) { command(line); });
}

// ---- Registrations: dulo_emulate's "biosciences" and its end-to-end row.

namespace {

EmulatorRegistration biosciences_emulator(
    "biosciences",
    "Biosciences Tools temperature controller: six temperatures, two set points, control on/off",
    "dulo_BiosciencesTools",
    {{dulo_arg_double("temperature").or_default("21"),
      "temperature 1 at start (degrees); the others 1.5 degrees apart above it"},
     {dulo_arg_bool("letters-only").or_default("0"), "1: readings of letters only"},
     {dulo_arg_bool("no-return").or_default("0"), "1: readings without their carriage return"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      BiosciencesConfig config;
      for (int i = 0; i < kTemperatures; ++i) {
        // Example: temperature 21 gives 21, 22.5, 24, 25.5, 27 and 28.5.
        config.temperatures[i] = o.real("temperature") + 1.5 * i;
      }
      auto e = std::make_unique<BiosciencesEmulator>(config);
      e->set_letters_only(o.flag("letters-only"));
      e->set_no_return(o.flag("no-return"));
      return e;
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      // Reference temperatures 37.5 and 20, control on.
      return "dulo_BiosciencesTools " + name + " " + port + " 37.5 20 1\n";
    });

// Six channels, each a temperature the emulator could have read (between
// the start temperatures and the set points); temperature 1 warming up to
// its set point keeps the reports coming.
std::string temperature_values(ClientRecorder &records) {
  // Every recorded analog report must carry six channels. A channel at 0 is accepted; any other
  // value must lie in 20-37.5. The start values above and drift toward the set points 37.5 and 20
  // stay within that range. An empty string means the check passed.
  for (const _dulo_ANALOGCB &a : records["Temp0"].analogs) {
    if (a.channel_count != kTemperatures) return "an analog report without six channels";
    for (int i = 0; i < kTemperatures; ++i) {
      if (a.values[i] != 0 && (a.values[i] < 20 || a.values[i] > 37.5)) {
        return "channel " + std::to_string(i) + " read " + std::to_string(a.values[i]);
      }
    }
  }
  return "";
}

EndToEndRegistration biosciences_row({
    "BiosciencesTemperatures",
    "biosciences",
    {},
    "Temp0",
    "",
    {{"Temp0", kAnalogRecords, 8}},
    temperature_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
