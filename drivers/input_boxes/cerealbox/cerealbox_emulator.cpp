/*
 * Emulates the box's side of the serial line. Bytes from the driver go one at a time through a
 * small parser whose state persists between calls, so a command split over several reads is still
 * put together; it queues identification, acknowledgement and report frames through the Emulator
 * base. Each answered poll first advances the self-changing values that no setter has fixed, then
 * encodes them in the current layout. The file also registers the emulator for dulo_emulate and an
 * end-to-end row that checks the values the driver reports.
 */
#include "drivers/input_boxes/cerealbox/cerealbox_emulator.h"

#include "emulators/registry.h"

#include <cmath>
#include <utility>

namespace dulo_emu {

using namespace dulo_cerealbox;

// The counts are limited at once, so a layout above 24, 8 or 8 is cut with no message.
CerealBoxEmulator::CerealBoxEmulator(const CerealBoxConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("cerealbox", kSync, std::move(transport)),
      type_(config.type),
      start_(Clock::now()),
      counts_(limit_counts({config.buttons, config.channels, config.encoders}, nullptr)) {}

void CerealBoxEmulator::set_button(int index, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  // The bound is the protocol maximum, not the configured count: a button beyond the layout is
  // stored and fixed but not sent until a larger layout is configured.
  if (index < 0 || index >= kMaxButtons) return;
  values_.buttons[index] = pressed ? 1 : 0;
  button_fixed_[index] = true;
}

void CerealBoxEmulator::set_analog_raw(int channel, int raw) {
  std::lock_guard<std::mutex> lock(mu_);
  if (channel < 0 || channel >= kMaxChannels) return;
  values_.analog_raw[channel] = raw;
  analog_fixed_[channel] = true;
}

// The count is not added up: every following report carries this same value until it is set again.
void CerealBoxEmulator::set_encoder_delta(int encoder, int32_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  if (encoder < 0 || encoder >= kMaxEncoders) return;
  values_.encoder_counts[encoder] = count;
  encoder_fixed_[encoder] = true;
}

Counts CerealBoxEmulator::counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_;
}

long CerealBoxEmulator::polls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_;
}

// Example: "pT" answers the identification, because a byte after 'p' that is not 'E' drops back to
// the command switch; "pp" keeps the poll armed.
void CerealBoxEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (parse_ == Parse::kCommand) {
      command_ += c;
      // kCommandLength includes the leading 'c', so nine more bytes complete a command.
      if (command_.size() < kCommandLength) continue;
      parse_ = Parse::kIdle;
      Counts requested;
      // A command that fails the check (wrong final byte) is dropped with no answer, and the
      // layout stays unchanged.
      if (parse_config_command(reinterpret_cast<const uint8_t *>(command_.data()),
                               command_.size(), &requested)) {
        counts_ = requested;
        queue(FrameKind::kAnswer, ack_answer());
      }
      continue;
    }
    if (parse_ == Parse::kPoll) {
      parse_ = Parse::kIdle;
      if (c == 'E') {
        send_report();
        continue;
      }
    }
    switch (c) {
      case 'T':
        queue(FrameKind::kAnswer, identification_answer(type_));
        break;
      case 'c':
        // Restarting the buffer with the 'c' drops anything left from an earlier command.
        command_.assign(1, c);
        parse_ = Parse::kCommand;
        break;
      case 'p':
        parse_ = Parse::kPoll;
        break;
      default:
        break;
    }
  }
}

void CerealBoxEmulator::send_report() {
  // Incremented before the values are made, so the first report uses polls_ = 1.
  ++polls_;
  const double t = std::chrono::duration<double>(Clock::now() - start_).count();
  // Buttons follow polls_ / 8, so they change every eighth poll: polls 8 to 15 give pattern 1,
  // pressing button 0. Bit i % 16 makes buttons 16 to 23 repeat buttons 0 to 7.
  const long pattern = polls_ / 8;
  for (int i = 0; i < kMaxButtons; ++i) {
    if (!button_fixed_[i]) values_.buttons[i] = (pattern >> (i % 16)) & 1;
  }
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    if (!analog_fixed_[ch]) {
      // Spans 0 to 4095, the full 12-bit range. Channel ch runs at 1 + 0.25·ch radians a second,
      // so channel 2 runs at 1.5.
      values_.analog_raw[ch] =
          static_cast<int>(std::lround(2047.5 + 2047.5 * std::sin(t * (1 + 0.25 * ch))));
    }
  }
  // Encoders turn one way for each 2 s of elapsed time: t in [0, 2) gives +1, [2, 4) gives -1.
  // Encoder j reports 16·(j + 1) counts, so 16 for encoder 0.
  const int sign = (static_cast<long>(t) / 2) % 2 == 0 ? 1 : -1;
  for (int j = 0; j < kMaxEncoders; ++j) {
    if (!encoder_fixed_[j]) values_.encoder_counts[j] = sign * 16 * (j + 1);
  }
  queue(FrameKind::kData, encode_report(counts_, values_));
}

std::string CerealBoxEmulator::corrupt_answer(const std::string &answer) {
  // Only the identification is 44 bytes long; it is rebuilt as version 3.06 with the same type, so
  // the driver's version check fails.
  if (answer.size() == kIdentLength) return identification_answer(type_, '3', '0', '6');
  std::string bad = answer;
  // The acknowledgement "a?" becomes "n?", which ack_ok rejects; an empty answer stays empty.
  if (!bad.empty()) bad[0] = 'n';
  return bad;
}

// ---- Registrations: dulo_emulate's "cerealbox" and its end-to-end row.

namespace {

EmulatorRegistration cerealbox_emulator(
    "cerealbox", "BG Systems CerealBox: buttons counting, analog sine waves, encoders turning",
    "dulo_CerealBox",
    {{dulo_arg_int("buttons", 0, kMaxButtons).or_default("8"), "buttons"},
     {dulo_arg_int("channels", 0, kMaxChannels).or_default("4"), "analog channels"},
     {dulo_arg_int("encoders", 0, kMaxEncoders).or_default("2"), "rotary encoders"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      // The type byte keeps its default; only the three counts come from the options.
      CerealBoxConfig config;
      config.buttons = o.integer("buttons");
      config.channels = o.integer("channels");
      config.encoders = o.integer("encoders");
      return std::make_unique<CerealBoxEmulator>(config);
    },
    [](const dulo_ConfigArgs &o, const std::string &name, const std::string &port) {
      // The driver line uses the same three counts as the emulator, so both sides expect the same
      // report length.
      return "dulo_CerealBox " + name + " " + port + " 115200 " +
             std::to_string(o.integer("buttons")) + " " + std::to_string(o.integer("channels")) +
             " " + std::to_string(o.integer("encoders")) + "\n";
    });

// Values in range; the emulated encoders turn 16 (dial 0) or 32 (dial 1)
// counts a report.
std::string box_values(ClientRecorder &records) {
  // A test with four channels and two encoders expects every analog report to carry four values
  // and every dial to be 0 or 1.
  const DeviceRecords &r = records["Box0"];
  for (const _dulo_ANALOGCB &a : r.analogs) {
    if (a.channel_count != 4) return "an analog report without four channels";
    for (int i = 0; i < a.channel_count; ++i) {
      // The test is written as a negation so that a NaN value also fails.
      if (!(a.values[i] >= -1 && a.values[i] <= 1)) return "an analog value out of range";
    }
  }
  for (const _dulo_BUTTONCB &b : r.buttons) {
    if (b.button_index >= 8) return "a button beyond the eight configured";
  }
  for (const _dulo_DIALCB &d : r.dials) {
    if (d.dial_index < 0 || d.dial_index > 1) return "a dial beyond the two configured";
    // fabs accepts either turning direction. With 4096 counts a turn, dial 0 must move 16/4096 and
    // dial 1 must move 32/4096.
    if (std::fabs(d.change) != 16.0 * (d.dial_index + 1) / 4096) return "a dial turned wrongly";
  }
  return "";
}

// Its option list matches the four-channel, two-encoder layout that box_values checks.
EndToEndRegistration cerealbox_row({
    "CerealBoxAnalogButtonsAndDials",
    "cerealbox",
    {"--buttons", "8", "--channels", "4", "--encoders", "2"},
    "Box0",
    "",
    {{"Box0", kAnalogRecords, 5}, {"Box0", kButtonRecords, 1}, {"Box0", kDialRecords, 4}},
    box_values,
    "CerealBox reset complete.",
});

}  // namespace

}  // namespace dulo_emu
