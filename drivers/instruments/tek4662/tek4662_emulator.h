// A Tektronix 4662 plotter on a pseudo-terminal (or a scripted line).
//
// It reads what the driver writes as the plotter would: zero bytes are
// ignored, ESC 'A' 'E' (plotter on) and ESC 'A' 'N' (reset) are taken,
// ESC 'A' 'M' (graphic input) is answered at once with the pen's position
// in a 7-byte reply, and a move frame (0x1D and five bytes) moves the pen
// there at once. Other bytes are ignored. The replies are answers: the
// common fault --bad-answer spoils them (their last byte loses its mark),
// --silence-after and silence leave the driver without one.
#ifndef DULO_DRIVERS_INSTRUMENTS_TEK4662_TEK4662_EMULATOR_H
#define DULO_DRIVERS_INSTRUMENTS_TEK4662_TEK4662_EMULATOR_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers/instruments/tek4662/tek4662_protocol.h"
#include "emulators/emulator.h"

namespace dulo_emu {

struct Tek4662Config {
  int x = 0;  // the pen at start, counts (0-4095)
  int y = 0;
};

class Tek4662Emulator : public Emulator {
 public:
  // A null transport is a pseudo-terminal.
  explicit Tek4662Emulator(const Tek4662Config &config,
                           std::unique_ptr<Transport> transport = nullptr);

  void set_pen(int x, int y);
  std::pair<int, int> pen() const;
  // The move frames received, as (x, y) counts, in order.
  std::vector<std::pair<int, int>> moves() const;
  long gin_requests() const;
  long resets() const;

 protected:
  void handle_input(const std::string &bytes) override;
  std::string corrupt_answer(const std::string &answer) override;

 private:
  void byte(uint8_t b);

  // Guarded by mu_:
  int x_, y_;
  std::string pending_;  // an escape sequence or move frame being read
  std::vector<std::pair<int, int>> moves_;
  long gins_ = 0;
  long resets_ = 0;
};

}  // namespace dulo_emu

#endif
