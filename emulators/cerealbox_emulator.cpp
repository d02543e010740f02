/*
 * Plays an input box on the emulator's port. handle_input reads the driver's bytes one at a time
 * through a small parser state and understands three requests. 'T' gets an identification answer.
 * 'c' starts a fixed-length configuration command that, when valid, replaces counts_ and is
 * acknowledged. 'p' followed by 'E' gets a data report. Each report mixes inputs pinned from
 * outside by the set_ methods with a moving test pattern taken from the poll count and the time
 * since construction. Emulator::step holds mu_ while it calls handle_input, and the setters and
 * accessors take the same lock.
 */
#include "emulators/cerealbox_emulator.h"

#include <cmath>

namespace dulo_emu {

using namespace dulo_cerealbox;

// The counts start as the configured ones passed through limit_counts, with no place given for a
// message. start_ is the zero of the time pattern in send_report.
CerealBoxEmulator::CerealBoxEmulator(const CerealBoxConfig &config)
    : Emulator("cerealbox", kSync),
      type_(config.type),
      start_(Clock::now()),
      counts_(limit_counts({config.buttons, config.channels, config.encoders}, nullptr)) {}

void CerealBoxEmulator::set_button(int index, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  // An index out of range is ignored without notice. The fixed flag then keeps send_report from
  // overwriting the value, and nothing here clears it.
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

void CerealBoxEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (parse_ == Parse::kCommand) {
      command_ += c;
      // command_ gathers bytes across calls, counting the leading 'c', until it holds
      // kCommandLength of them.
      if (command_.size() < kCommandLength) continue;
      parse_ = Parse::kIdle;
      Counts requested;
      // A command that does not parse is dropped with no answer, and the parser is already back to
      // idle.
      if (parse_config_command(reinterpret_cast<const uint8_t *>(command_.data()),
                               command_.size(), &requested)) {
        counts_ = requested;
        queue(FrameKind::kAnswer, ack_answer());
      }
      continue;
    }
    // Only 'E' right after 'p' makes a report. Any other byte falls through to the switch as a
    // fresh byte, so "pT" still gets an identification.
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
  // polls_ is counted first, so the first report uses 1.
  ++polls_;
  const double t = std::chrono::duration<double>(Clock::now() - start_).count();
  // The buttons change every 8 polls. At poll 24 the pattern is 3, so buttons 0, 1, 16 and 17 are
  // pressed.
  const long pattern = polls_ / 8;
  for (int i = 0; i < kMaxButtons; ++i) {
    if (!button_fixed_[i]) values_.buttons[i] = (pattern >> (i % 16)) & 1;
  }
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    if (!analog_fixed_[ch]) {
      // A sine from 0 to 4095 around 2047.5. Channel ch turns at 1 + 0.25·ch radians per second.
      values_.analog_raw[ch] =
          static_cast<int>(std::lround(2047.5 + 2047.5 * std::sin(t * (1 + 0.25 * ch))));
    }
  }
  // The sign flips every two seconds: +1 for t in [0, 2), -1 for [2, 4). Encoder j reports
  // ±16·(j+1), so encoder 1 gives ±32.
  const int sign = (static_cast<long>(t) / 2) % 2 == 0 ? 1 : -1;
  for (int j = 0; j < kMaxEncoders; ++j) {
    if (!encoder_fixed_[j]) values_.encoder_counts[j] = sign * 16 * (j + 1);
  }
  queue(FrameKind::kData, encode_report(counts_, values_));
}

std::string CerealBoxEmulator::corrupt_answer(const std::string &answer) {
  // An answer of the identification length becomes an identification built with other characters,
  // which the driver's check reports as kBadVersion. Any other answer gets 'n' as its first byte.
  if (answer.size() == kIdentLength) return identification_answer(type_, '3', '0', '6');
  std::string bad = answer;
  if (!bad.empty()) bad[0] = 'n';
  return bad;
}

}  // namespace dulo_emu
