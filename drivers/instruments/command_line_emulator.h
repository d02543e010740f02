// How the instruments' emulators read what a driver writes: commands are
// lines ended by a carriage return.
#ifndef DULO_DRIVERS_INSTRUMENTS_COMMAND_LINE_EMULATOR_H
#define DULO_DRIVERS_INSTRUMENTS_COMMAND_LINE_EMULATOR_H

#include <cstddef>
#include <string>

namespace dulo_emu {

class CommandLineReader {
 public:
  // Hands each line that `bytes` completes, without its carriage return, to
  // `command`; a line's characters beyond the first `max` are dropped, and
  // an unfinished line waits for the next bytes.
  template <class Command>
  void feed(const std::string &bytes, size_t max, Command &&command) {
    for (char c : bytes) {
      if (c != '\r') {
        if (line_.size() < max) line_ += c;
        continue;
      }
      command(line_);
      line_.clear();
    }
  }

 private:
  std::string line_;
};

}  // namespace dulo_emu

#endif
