// A LUDL MAC6000 stage controller on a pseudo-terminal (the serial form of
// its USB link): commands "can <address> <command> <index> <value>" ending
// in a carriage return, of which the queries are answered with
// ":A can <address> <command> <index> <value>\r".
//
// Two axes. A move (command 65, index 0) keeps its axis moving for
// `move_ms`, then the axis is at its target; centring (65, index 7) keeps
// it moving for `centre_ms`; a position setting (83, index 5) gives it a
// position. The motion status (address 32, 84, index 63) has bit k set
// while axis k moves; the position query (axis, 84, index 5) answers the
// axis' position. Other commands are taken silently.
//
// Faults besides the common ones: a stuck axis (takes moves, never moves),
// an axis that never ends centring, position replies with the wrong
// command, and a reply of raw text in place of the next answer.
#ifndef DULO_DRIVERS_INSTRUMENTS_LUDL_LUDL_EMULATOR_H
#define DULO_DRIVERS_INSTRUMENTS_LUDL_LUDL_EMULATOR_H

#include <memory>
#include <string>
#include <vector>

#include "drivers/instruments/command_line_emulator.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct LudlConfig {
  double move_ms = 100;
  double centre_ms = 200;
  int position[2] = {1000, 2000};  // where the axes start
};

class LudlEmulator : public Emulator {
 public:
  // A null transport is a pseudo-terminal.
  explicit LudlEmulator(const LudlConfig &config, std::unique_ptr<Transport> transport = nullptr);

  void set_stuck(int axis, bool on);
  void set_endless_centring(int axis, bool on);
  void set_wrong_position_command(bool on);
  // The next answer is `text` as it is.
  void answer_next_with(const std::string &text);
  // `text` on the line now, as if answering an earlier question.
  void send_raw(const std::string &text);

  int position(int axis) const;
  bool moving(int axis) const;
  // The command lines received, in order, without their CR.
  std::vector<std::string> commands() const;

 protected:
  void handle_input(const std::string &bytes) override;
  double on_tick(Clock::time_point now) override;

 private:
  struct Axis {
    double position = 0;
    double from = 0;
    double target = 0;
    Clock::time_point start, end;
    bool moving = false;
    bool centring = false;
    bool stuck = false;
    bool endless = false;
  };
  void command(const std::string &line);
  void advance(Clock::time_point now);
  void answer(unsigned address, unsigned command, unsigned index, long value);

  LudlConfig config_;
  // Guarded by mu_:
  Axis axes_[2];
  bool wrong_command_ = false;
  std::string next_answer_;
  bool next_answer_set_ = false;
  CommandLineReader lines_;
  std::vector<std::string> commands_;
};

}  // namespace dulo_emu

#endif
