// The reset steps the Polhemus trackers share, over whatever carries their
// bytes (a serial line, USB bulk transfers): the reset bytes sent one at a
// time, the look at what the device said to them, the status request, and
// the user's extra reset commands. Each driver keeps its own texts, the
// bytes of each attempt and what it makes of the status answer.
//
// On a serial line, dulo_Tracker_Polhemus_Serial (below) adds the steps
// every such driver takes the same way: the start of a reset, the format
// and filter commands, the resync after a framing failure, and the
// stations' configured count and button devices.
//
// The steps block for the pauses they name (through the time seam).
#ifndef DULO_DRIVERS_TRACKERS_POLHEMUS_RESET_H
#define DULO_DRIVERS_TRACKERS_POLHEMUS_RESET_H

#include <cstddef>
#include <string>

#include "core/button.h"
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

// The pause after the reset bytes of late attempts (ms), and the attempt
// (counted from 1) from which it applies.
constexpr double kLateAttemptPause = 20000;
constexpr int kLateAttempts = 3;

// `numstations` cut to 0 ... `max`; a count above `max` is also said on the
// diagnostic stream: "<device_class>: Can only support <max> stations, not
// <numstations>".
int stations_within(const char *device_class, int numstations, int max);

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

  // Resets tried since the last one that found the device listening (the
  // driver sets it back to 0 then).
  int reset_attempts = 0;

 protected:
  // The start of every reset: "Resetting the tracker (attempt N)" to the
  // clients (a warning), the attempt's reset bytes (`bytes_for`, the
  // attempt counted from 0) with kLateAttemptPause after them from the
  // kLateAttempts-th attempt on, and read_after_reset. Counts the attempt.
  // False, the state failed, when a step failed (`write_failure` is the
  // dulo_perror text of a reset byte not written).
  bool begin_reset(std::string (*bytes_for)(int attempt), const char *write_failure);

  // Writes the position and then the orientation filter command, each
  // followed by a 1 s pause. False, the state failed, when one is not
  // written whole, after dulo_perror("  <device> write position filter
  // failed") (or "orientation").
  bool send_filter_commands(const char *device, const char *position, const char *orientation);

  // Writes a station's output-format command, then pauses 50 ms. 0; -1,
  // the state failed, after "Write failed on format command" to the clients
  // when it is not written whole.
  int send_format_command(const std::string &command);

  // A framing failure: back to syncing with the record started over,
  // `text` to the clients at `severity`, and what waits on the line
  // discarded. 0, get_report's "no record".
  int resync(const char *text, int severity = dulo_TEXT_NORMAL);

  // Puts a new button device `button_device_name` with `buttons` buttons in
  // `slots[sensor]`, deleting the one there. 0; -1 with nothing changed for
  // a sensor outside 0 ... station_count - 1 ("<device_class>: station %d
  // is not one of the %d stations" on the diagnostic stream) or when the
  // device cannot be made (also "Cannot open button device" to the
  // clients).
  int set_station_buttons(const char *device_class, dulo_Button_Server **slots, int station_count,
                          int sensor, const char *button_device_name, int buttons);

  int reset_write(const unsigned char *bytes, size_t length) override;
  int reset_read(unsigned char *buffer, size_t count) override;
  void reset_flush() override;
  void reset_text(const char *text, int severity) override;
};

#endif
