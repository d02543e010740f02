// A BG Systems CerealBox on a pseudo-terminal.
//
// "T" is answered with the 44-byte identification (version 3.07), a
// configuration command ('c' ... LF) with the acknowledgement "a?" and the
// report layout it asks for, and each "pE" poll with one report. Until the
// first configuration command the box reports the counts it was built with.
// Values change by themselves (buttons count up, analog channels follow sine
// waves, encoders turn) until a test fixes them.
#ifndef DULO_DRIVERS_INPUT_BOXES_CEREALBOX_CEREALBOX_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_CEREALBOX_CEREALBOX_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/input_boxes/cerealbox/cerealbox_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct CerealBoxConfig {
  int buttons = 8;   // 0 ... 24
  int channels = 4;  // 0 ... 8
  int encoders = 2;  // 0 ... 8
  char type = 'B';   // byte 42 of the identification
};

class CerealBoxEmulator : public Emulator {
 public:
  // A null transport is a pseudo-terminal.
  explicit CerealBoxEmulator(const CerealBoxConfig &config, std::unique_ptr<Transport> transport = nullptr);

  // Fixing values: each setter stops that input from changing by itself.
  void set_button(int index, bool pressed);
  void set_analog_raw(int channel, int raw);  // 0 ... 4095
  // The count an encoder reports in every following report.
  void set_encoder_delta(int encoder, int32_t count);

  // The report layout now in use.
  dulo_cerealbox::Counts counts() const;
  // Polls answered with a report so far.
  long polls() const;

 protected:
  void handle_input(const std::string &bytes) override;
  // Identification: the version becomes 3.06; acknowledgement: 'n'.
  std::string corrupt_answer(const std::string &answer) override;

 private:
  enum class Parse { kIdle, kCommand, kPoll };
  void send_report();

  const char type_;
  const Clock::time_point start_;
  // Guarded by mu_:
  dulo_cerealbox::Counts counts_;
  dulo_cerealbox::BoxValues values_;
  bool button_fixed_[dulo_cerealbox::kMaxButtons] = {};
  bool analog_fixed_[dulo_cerealbox::kMaxChannels] = {};
  bool encoder_fixed_[dulo_cerealbox::kMaxEncoders] = {};
  Parse parse_ = Parse::kIdle;
  std::string command_;
  long polls_ = 0;
};

}  // namespace dulo_emu

#endif
