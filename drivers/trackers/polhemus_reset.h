// The reset steps the Polhemus trackers share, over whatever carries their
// bytes (a serial line, USB bulk transfers): the reset bytes sent one at a
// time, the look at what the device said to them, the status request, and
// the user's extra reset commands. Each driver keeps its own texts, the
// bytes of each attempt and what it makes of the status answer.
//
// The steps block for the pauses they name (through the time seam).
#ifndef DULO_DRIVERS_TRACKERS_POLHEMUS_RESET_H
#define DULO_DRIVERS_TRACKERS_POLHEMUS_RESET_H

#include <cstddef>
#include <string>

#include "drivers/trackers/tracker_serial.h"

namespace dulo_polhemus {

// What the steps need of a device's line.
class ResetLine {
 public:
  virtual ~ResetLine() = default;
  // Writes the bytes: the count written, or -1.
  virtual int reset_write(const unsigned char *bytes, size_t length) = 0;
  // Reads what has come, up to `count` bytes, without waiting: the count,
  // or -1 on a read error.
  virtual int reset_read(unsigned char *buffer, size_t count) = 0;
  // Discards what has come and was not read.
  virtual void reset_flush() = 0;
  // A text message to the clients with its severity.
  virtual void reset_text(const char *text, int severity) = 0;
};

// Device bytes on the diagnostic stream: printable characters as they are,
// others as "[0x%02X]".
void echo_bytes(const unsigned char *bytes, int count);

// The pause after the reset bytes of late attempts (ms).
constexpr double kLateAttemptPause = 20000;

// Writes `bytes` one at a time, each followed by a 2 s pause (and with
// `dots` by "." on the diagnostic stream), then pauses `pause_after_ms` more
// and, with `dots`, ends the line. False as soon as a byte is not written,
// after dulo_perror(`failure`): the caller fails the device.
bool send_reset_bytes(ResetLine &line, const std::string &bytes, double pause_after_ms,
                      const char *failure, bool dots = true);

// Flushes the input, pauses 2 s and reads up to 80 bytes: whatever the
// device said to the reset bytes. When any came: "Got >=%d characters after
// reset" (a warning to the clients; with `print_format` that line is
// printed on the diagnostic stream instead), the bytes echoed, and the input
// flushed. The count, or -1 on a read error ("Error reading report" sent as
// an error).
int read_after_reset(ResetLine &line, const char *print_format = nullptr);

// Writes the request; when it is written whole pauses `pause_ms` and reads
// up to `count` bytes of answer into `answer`. The count read; -1 after
// dulo_perror(`write_failure`) when the request is not written whole, or
// after "Error reading report" on a read error. Either way the caller fails
// the device.
int request_answer(ResetLine &line, const std::string &request, double pause_ms,
                   unsigned char *answer, size_t count, const char *write_failure);

// How a driver announces and paces its extra reset commands.
struct ExtraCommandStyle {
  const char *announce;       // a line on standard output before the commands
  const char *sending_format; // printf format of the line per command (%s: the command)
  double pause_after_command_ms = 0;
  double pause_at_end_ms = 2000;
  const char *write_failure;  // dulo_perror text when a command is not written whole
};

// Runs the extra reset commands (split_extra_reset_commands of the Fastrak
// protocol: CR-separated, "*N" pauses N seconds), then pauses and flushes
// the input. Nothing when `commands` is empty. False when a command is not
// written whole: the caller fails the device.
bool run_extra_reset_commands(ResetLine &line, const char *commands,
                              const ExtraCommandStyle &style);

// Configuration words cannot hold a carriage return: the two characters
// backslash and r stand for one. Null gives an empty text.
std::string reset_commands_from_config(const char *text);

}  // namespace dulo_polhemus

// A Polhemus tracker on a serial line: the reset steps go through the
// driver's own write_port (so tests that fail writes fail them here too),
// reads of what is waiting on the port, its flush and its text messages.
class dulo_Tracker_Polhemus_Serial : public dulo_Tracker_Serial, protected dulo_polhemus::ResetLine {
 public:
  using dulo_Tracker_Serial::dulo_Tracker_Serial;

 protected:
  int reset_write(const unsigned char *bytes, size_t length) override;
  int reset_read(unsigned char *buffer, size_t count) override;
  void reset_flush() override;
  void reset_text(const char *text, int severity) override;
};

#endif
