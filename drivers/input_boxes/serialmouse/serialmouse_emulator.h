// A serial mouse on a pseudo-terminal: a packet every `period_ms` (type 0
// five bytes with a sync byte, type 1 three 7-bit bytes). The buttons walk
// through a pattern by themselves until a test sets them.
#ifndef DULO_DRIVERS_INPUT_BOXES_SERIALMOUSE_SERIALMOUSE_EMULATOR_H
#define DULO_DRIVERS_INPUT_BOXES_SERIALMOUSE_SERIALMOUSE_EMULATOR_H

#include <memory>
#include <string>

#include "drivers/input_boxes/serialmouse/serialmouse_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct SerialMouseConfig {
  int type = 0;
  int period_ms = 50;
};

class SerialMouseEmulator : public Emulator {
 public:
  explicit SerialMouseEmulator(const SerialMouseConfig &config,
                               std::unique_ptr<Transport> transport = nullptr);

  // Fixes the buttons of every following packet.
  void set_buttons(const dulo_serialmouse::Buttons &b);
  // Sends these bytes as one data frame now (a test's own packets).
  void send_bytes(const std::string &bytes);
  // Stops (or restarts) the periodic packets.
  void set_streaming(bool on);
  long packets() const;

 protected:
  void handle_input(const std::string &) override {}
  double on_tick(Clock::time_point now) override;

 private:
  const int type_;
  const Clock::duration period_;
  Clock::time_point next_;
  dulo_serialmouse::Buttons buttons_;
  bool fixed_ = false;
  bool streaming_ = true;
  long packets_ = 0;
};

}  // namespace dulo_emu

#endif
