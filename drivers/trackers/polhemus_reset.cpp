/*
 * Carries out the Polhemus reset steps over the ResetLine interface, so one sequence serves any
 * carrier of bytes. The free functions write, pause and read only through ResetLine and return
 * false or -1 on failure. The serial driver implements ResetLine with write_port, a non-waiting
 * port read, the serial line's flush and send_text. Its member steps chain the free functions and
 * set state to dulo_TRACKER_FAIL themselves. Every pause goes through dulo_SleepMsecs.
 */
#include "drivers/trackers/polhemus_reset.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/base.h"
#include "drivers/trackers/fastrak/fastrak_protocol.h"
#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_value.h"

namespace dulo_polhemus {

namespace {

constexpr double kResetBytePause = 2000;     // ms after each reset byte
constexpr double kSettlePause = 2000;        // ms before looking at what the reset left
constexpr size_t kAfterResetRead = 80;       // bytes read after the reset bytes

}  // namespace

void echo_bytes(const unsigned char *bytes, int count) {
  for (int i = 0; i < count; ++i) {
    // Bytes are unsigned char, so isprint always gets a value it accepts.
    if (std::isprint(bytes[i])) {
      dulo_diagnostic("%c", bytes[i]);
    } else {
      dulo_diagnostic("[0x%02X]", bytes[i]);
    }
  }
}

bool send_reset_bytes(ResetLine &line, const std::string &bytes, double pause_after_ms,
                      const char *failure, bool dots) {
  for (char byte : bytes) {
    const unsigned char b = static_cast<unsigned char>(byte);
    // One byte per write, each followed by the 2 s pause, so the device gets the reset bytes
    // separately.
    if (line.reset_write(&b, 1) != 1) {
      dulo_perror(failure);
      return false;
    }
    if (dots) dulo_diagnostic(".");
    dulo_SleepMsecs(kResetBytePause);
  }
  if (pause_after_ms > 0) dulo_SleepMsecs(pause_after_ms);
  if (dots) dulo_diagnostic("\n");
  return true;
}

int read_after_reset(ResetLine &line, const char *print_format) {
  unsigned char bytes[kAfterResetRead];
  // Flushing first drops what came before, so only what arrives during the 2 s settle is read.
  line.reset_flush();
  dulo_SleepMsecs(kSettlePause);
  const int got = line.reset_read(bytes, sizeof bytes);
  if (got < 0) {
    line.reset_text("Error reading report", dulo_TEXT_ERROR);
    return -1;
  }
  if (got > 0) {
    if (print_format != nullptr) {
      dulo_diagnostic(print_format, got);
    } else {
      char text[dulo_MAX_TEXT_LEN];
      std::snprintf(text, sizeof text, "Got >=%d characters after reset", got);
      line.reset_text(text, dulo_TEXT_WARNING);
    }
    echo_bytes(bytes, got);
    dulo_diagnostic("\n");
    // The flush discards anything beyond the 80 bytes read, so it cannot be taken for a later
    // reply.
    line.reset_flush();
  }
  return got;
}

int request_answer(ResetLine &line, const std::string &request, double pause_ms,
                   unsigned char *answer, size_t count, const char *write_failure) {
  const int wrote =
      line.reset_write(reinterpret_cast<const unsigned char *>(request.data()), request.size());
  // A short write counts as a failure just like -1, and then nothing is read.
  if (wrote != static_cast<int>(request.size())) {
    dulo_perror(write_failure);
    return -1;
  }
  dulo_SleepMsecs(pause_ms);
  const int got = line.reset_read(answer, count);
  if (got < 0) {
    line.reset_text("Error reading report", dulo_TEXT_ERROR);
    return -1;
  }
  return got;
}

bool run_extra_reset_commands(ResetLine &line, const char *commands,
                              const ExtraCommandStyle &style) {
  // Null or empty returns true without printing the announcement or pausing.
  if (commands == nullptr || commands[0] == '\0') return true;
  std::printf("%s\n", style.announce);
  for (const dulo_fastrak::ResetStep &step : dulo_fastrak::split_extra_reset_commands(commands)) {
    if (step.sleep) {
      std::printf("   ...sleeping %d seconds\n", step.seconds);
      // "*N" steps pause N seconds, given as 1000 * N ms.
      dulo_SleepMsecs(1000.0 * step.seconds);
      continue;
    }
    std::printf(style.sending_format, step.text.c_str());
    const int wrote = line.reset_write(reinterpret_cast<const unsigned char *>(step.text.data()),
                                       step.text.size());
    if (wrote != static_cast<int>(step.text.size())) {
      dulo_perror(style.write_failure);
      return false;
    }
    if (style.pause_after_command_ms > 0) dulo_SleepMsecs(style.pause_after_command_ms);
  }
  // Flushed so the announced lines appear before the closing pause.
  std::fflush(stdout);
  dulo_SleepMsecs(style.pause_at_end_ms);
  line.reset_flush();
  return true;
}

// With max 4, a count of 6 gives 4 and a message; -3 gives 0 silently.
int stations_within(const char *device_class, int numstations, int max) {
  if (numstations > max) {
    dulo_diagnostic("%s: Can only support %d stations, not %d\n", device_class, max,
                    numstations);
    return max;
  }
  return numstations < 0 ? 0 : numstations;
}

std::string reset_commands_from_config(const char *text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char *p = text; *p != '\0'; ++p) {
    // "W\\r*2" becomes "W", a carriage return and "*2"; a backslash before any other character is
    // kept. p[1] can be read because p[0] is not the terminator.
    if (p[0] == '\\' && p[1] == 'r') {
      out.push_back('\r');
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

}  // namespace dulo_polhemus

int dulo_Tracker_Polhemus_Serial::reset_write(const unsigned char *bytes, size_t length) {
  return write_port(bytes, length);
}

int dulo_Tracker_Polhemus_Serial::reset_read(unsigned char *buffer, size_t count) {
  return dulo_read_available_characters(port_fd, buffer, count);
}

void dulo_Tracker_Polhemus_Serial::reset_flush() { serial_line().flush_input(); }

void dulo_Tracker_Polhemus_Serial::reset_text(const char *text, int severity) {
  send_text(text, severity);
}

namespace {

constexpr double kFormatPause = 50;    // ms after a format command
constexpr double kFilterPause = 1000;  // ms after each filter command

}  // namespace

bool dulo_Tracker_Polhemus_Serial::begin_reset(std::string (*bytes_for)(int attempt),
                                               const char *write_failure) {
  // bytes_for gets the attempt counted from 0, but reset_attempts is already raised, so with
  // kLateAttempts 3 the third attempt (attempt 2) gets the 20 s pause.
  const int attempt = reset_attempts++;
  char text[dulo_MAX_TEXT_LEN];
  std::snprintf(text, sizeof text, "Resetting the tracker (attempt %d)", attempt + 1);
  send_text(text, dulo_TEXT_WARNING);
  const double pause =
      reset_attempts >= dulo_polhemus::kLateAttempts ? dulo_polhemus::kLateAttemptPause : 0;
  // read_after_reset runs only when every reset byte was written.
  if (!dulo_polhemus::send_reset_bytes(*this, bytes_for(attempt), pause, write_failure) ||
      dulo_polhemus::read_after_reset(*this) < 0) {
    state = dulo_TRACKER_FAIL;
    return false;
  }
  return true;
}

bool dulo_Tracker_Polhemus_Serial::send_filter_commands(const char *device, const char *position,
                                                        const char *orientation) {
  const char *commands[2] = {position, orientation};
  const char *what[2] = {"position", "orientation"};
  for (int i = 0; i < 2; ++i) {
    if (write_port(commands[i]) != static_cast<int>(std::strlen(commands[i]))) {
      // Kept because snprintf may change errno, and dulo_perror must tell the write's error.
      const int write_errno = errno;  // what dulo_perror tells
      char text[128];
      std::snprintf(text, sizeof text, "  %s write %s filter failed", device, what[i]);
      errno = write_errno;
      dulo_perror(text);
      state = dulo_TRACKER_FAIL;
      return false;
    }
    dulo_SleepMsecs(kFilterPause);
  }
  return true;
}

int dulo_Tracker_Polhemus_Serial::send_format_command(const std::string &command) {
  if (write_port(command.c_str()) != static_cast<int>(command.size())) {
    send_text("Write failed on format command", dulo_TEXT_ERROR);
    state = dulo_TRACKER_FAIL;
    return -1;
  }
  dulo_SleepMsecs(kFormatPause);
  return 0;
}

int dulo_Tracker_Polhemus_Serial::resync(const char *text, int severity) {
  // read_count 0 starts the record over, so the next bytes are taken as a new record.
  state = dulo_TRACKER_SYNCING;
  read_count = 0;
  send_text(text, severity);
  serial_line().flush_input();
  return 0;
}

int dulo_Tracker_Polhemus_Serial::set_station_buttons(const char *device_class,
                                                      dulo_Button_Server **slots, int station_count,
                                                      int sensor, const char *button_device_name,
                                                      int buttons) {
  // The range is checked before the device is made, so a bad sensor allocates nothing.
  if (sensor < 0 || sensor >= station_count) {
    dulo_diagnostic("%s: station %d is not one of the %d stations\n", device_class, sensor,
                    station_count);
    return -1;
  }
  dulo_Button_Server *made =
      new (std::nothrow) dulo_Button_Server(button_device_name, connection, buttons);
  if (made == nullptr) {
    dulo_diagnostic("%s: Cannot open button device %s\n", device_class, button_device_name);
    send_text("Cannot open button device", dulo_TEXT_ERROR);
    return -1;
  }
  // The old device is deleted only once the new one exists, so a failed make leaves the slot as it
  // was.
  delete slots[sensor];
  slots[sensor] = made;
  return 0;
}
