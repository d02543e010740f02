/*
 * Emulates an ad-box: each 'U' in the input counts as one poll and is answered with one block
 * queued as a data frame. Until a test calls set_button or set_raw, button 0 and every channel are
 * recomputed from the poll count before each answer; after that the set values are sent unchanged.
 * A length that matches a model is encoded with encode_answer, any other gives a filler block of
 * that length, so the driver can be shown wrong answers.
 */
#include "drivers/input_boxes/adbox/adbox_emulator.h"

#include <utility>

#include "emulators/registry.h"

namespace dulo_emu {

using namespace dulo_adbox;

ADBoxEmulator::ADBoxEmulator(const ADBoxConfig &config, std::unique_ptr<Transport> transport)
    : Emulator("adbox", 'U', std::move(transport)), length_(config.answer_length) {
  // Channels start at 512, so once a test fixes some values the channels it did not set read 512 /
  // 1023.
  for (int j = 0; j < kMaxChannels; ++j) raws_[j] = 512;
}

void ADBoxEmulator::set_button(int index, bool pressed) {
  std::lock_guard<std::mutex> lock(mu_);
  // Any set call stops the ramps for all buttons and channels, even when the index is out of range
  // and nothing is stored.
  fixed_ = true;
  if (index >= 0 && index < kMaxButtons) buttons_[index] = pressed ? 1 : 0;
}

void ADBoxEmulator::set_raw(int channel, int raw) {
  std::lock_guard<std::mutex> lock(mu_);
  fixed_ = true;
  if (channel >= 0 && channel < kMaxChannels) raws_[channel] = raw;
}

void ADBoxEmulator::set_answer_length(int length) {
  std::lock_guard<std::mutex> lock(mu_);
  length_ = length;
}

long ADBoxEmulator::polls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_;
}

void ADBoxEmulator::handle_input(const std::string &bytes) {
  for (char c : bytes) {
    if (c != kPoll) continue;
    ++polls_;
    if (!fixed_) {
      // Button 0 alternates every 20 polls: released for polls 1 to 19, pressed for 20 to 39,
      // released again from 40.
      buttons_[0] = (polls_ / 20) % 2;
      // Channel j rises by 7 * (j + 1) per poll modulo 1024, so on poll 10 channel 1 reads 10 * 2
      // * 7 = 140.
      for (int j = 0; j < kMaxChannels; ++j) raws_[j] = static_cast<int>((polls_ * (j + 1) * 7) % 1024);
    }
    Model m;
    std::string answer;
    if (model_for_length(length_, &m)) {
      answer = encode_answer(m, buttons_, raws_);
    } else {
      // A length with no model gives that many 0x01 bytes, and a negative length gives an empty
      // answer.
      answer.assign(static_cast<size_t>(length_ > 0 ? length_ : 0), '\x01');
    }
    queue(FrameKind::kData, answer);
  }
}

// ---- Registrations: dulo_emulate's "adbox" and its end-to-end row.

namespace {

EmulatorRegistration adbox_emulator(
    "adbox", "ad-box: answers each \"U\" with its block; channels ramp, button 0 blinks",
    "dulo_ADBox",
    {{dulo_arg_int("model", 14, 19).or_default("18"), "answer length: 14, 18 or 19"}},
    [](const dulo_ConfigArgs &o) -> std::unique_ptr<Emulator> {
      return std::make_unique<ADBoxEmulator>(ADBoxConfig{o.integer("model")});
    },
    [](const dulo_ConfigArgs &, const std::string &name, const std::string &port) {
      return "dulo_ADBox " + name + " " + port + " 9600\n";
    });

// Model 19 has eight channels, so every AD0 analog report must carry eight values in [0, 1]; an
// empty string means the row passed.
std::string adbox_values(ClientRecorder &records) {
  for (const _dulo_ANALOGCB &a : records["AD0"].analogs) {
    if (a.channel_count != 8) return "an analog report without eight channels";
    for (int i = 0; i < a.channel_count; ++i) {
      if (a.values[i] < 0 || a.values[i] > 1) return "a channel out of [0, 1]";
    }
  }
  return "";
}

// Runs the emulator as model 19 and checks the AD0 records with adbox_values.
EndToEndRegistration adbox_row({
    "ADBoxButtonsAndChannels",
    "adbox",
    {"--model", "19"},
    "AD0",
    "",
    {{"AD0", kAnalogRecords, 5}, {"AD0", kButtonRecords, 1}},
    adbox_values,
    "",
});

}  // namespace

}  // namespace dulo_emu
