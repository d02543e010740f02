/*
 * Drives the temperature controller over its serial line. The constructor loads the three outputs
 * and button 0 from the configuration and attaches the request handlers. mainloop() then
 * alternates between reset(), which reopens the port and resends the set points and control
 * status, and get_report(), which reads one carriage-return-terminated reply at a time. Each
 * complete reply is stored, the next of the six temperatures is requested, and the change is
 * reported. Client requests arrive through requests_ into move_channel(), which undoes a refused
 * value from accepted_. The registration builds the device from a configuration line.
 */
#include "drivers/instruments/biosciences/biosciences.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/device_registry.h"
#include "drivers/instruments/poll_watchdog.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

using namespace dulo_bios;

namespace {

const int kBaud = 115200;
// Wait after reopening the port, before stale input is discarded.
const double kResetSettleMs = 200;
const uint64_t kTimeoutUsec = 2000000;  // without a reading before a reset
// Bounds the readings taken in one pass, so that a line full of complete replies cannot keep
// mainloop() from returning.
const int kMaxReadingsPerPass = 64;

}  // namespace

dulo_BiosciencesTools::dulo_BiosciencesTools(const char *name, dulo_Connection *c,
                                             const char *port, float temp1, float temp2,
                                             bool control_on)
    : dulo_Serial_Analog(name, c, port, kBaud, 8, dulo_SER_PARITY_NONE, true),
      dulo_Analog_Output(name, c),
      dulo_Button_Filter(name, c),
      requests_("dulo_BiosciencesTools", this, this) {
  channel_count = kTemperatures;
  output_count = 3;
  button_count = 1;
  // accepted_ starts equal to the configured values, so a first request that is refused falls back
  // to the configuration.
  output_values[0] = accepted_[0] = temp1;
  output_values[1] = accepted_[1] = temp2;
  output_values[2] = accepted_[2] = control_on ? 1 : 0;
  button_states[0] = control_on ? 1 : 0;
  for (int i = 0; i < kSetPoints; ++i) {
    long tenths = 0;
    // An unsendable value here only draws a diagnostic and stays in output_values; reset() later
    // skips a command whose made() is false.
    if (!set_point_tenths(output_values[i], &tenths)) {
      dulo_diagnostic("dulo_BiosciencesTools: reference temperature %d of %g cannot be sent "
                      "(0 to 999.9); the controller keeps its own\n",
                      i + 1, output_values[i]);
    }
  }
  // Starts the watchdog now. State -1 makes the first mainloop() pass run reset().
  mark_time();
  state = -1;
  // Attached only after the outputs are set; the result is not checked.
  requests_.attach();
}

// ---- Messages.

void dulo_BiosciencesTools::warning(const char *text) {
  // Stamped with the time of the last reading or reset, and flushed at once instead of at the next
  // pass of the connection loop.
  send_text_message(text, timestamp, dulo_TEXT_WARNING, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_BiosciencesTools::error(const char *text) {
  send_text_message(text, timestamp, dulo_TEXT_ERROR, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_BiosciencesTools::write_failed(const char *text) {
  dulo_diagnostic("%s", text);
  // A controller that cannot be written to is reopened a second later.
  serial_line().fail();
}

// Takes both clocks at one moment: timestamp in real time for reports, watchdog_mark on the
// deadline clock that mainloop() compares against kTimeoutUsec.
void dulo_BiosciencesTools::mark_time() {
  gettimeofday(&timestamp, nullptr);
  watchdog_mark = dulo_deadline_now();
}

// ---- Commands.

bool dulo_BiosciencesTools::send(const Command &c) {
  // A command that could not be made sends nothing and counts as a failure.
  if (!c.made()) return false;
  // A partial write also counts as a failure.
  return write_port(reinterpret_cast<const unsigned char *>(c.text),
                    static_cast<size_t>(c.length)) == c.length;
}

bool dulo_BiosciencesTools::set_reference_temperature(int channel, double degrees) {
  return send(set_point_command(channel, degrees));
}

bool dulo_BiosciencesTools::set_control_status(bool on) { return send(control_command(on)); }

bool dulo_BiosciencesTools::request_temperature(int channel) {
  return send(temperature_command(channel));
}

// Output index i goes out as controller channel i + 1. For example, index 0 with 37.5 sends the
// channel 1 set point, while index 1 with 1000 draws the error text, sends nothing and returns
// false.
bool dulo_BiosciencesTools::set_specified_channel(int index, double value) {
  if (index == 0 || index == 1) {
    long tenths = 0;
    if (!set_point_tenths(value, &tenths)) {
      char text[dulo_MAX_TEXT_LEN];
      std::snprintf(text, sizeof text,
                    "dulo_BiosciencesTools::set_specified_channel(): Reference temperature %lg "
                    "cannot be sent (0 to 999.9), ignored",
                    value);
      send_text_message(text, timestamp, dulo_TEXT_ERROR, 0);
      return false;
    }
    // The write's result is not looked at: a controller that missed it gets
    // the set point again at its next reset.
    set_reference_temperature(index + 1, value);
    // Stored only once the value passed the check, so accepted_ always holds a value that could be
    // sent.
    output_values[index] = accepted_[index] = value;
    return true;
  }
  // Any nonzero value turns control on. The output keeps the raw value (5 stays 5) and button 0
  // becomes 1. The write's result is ignored here too.
  if (index == 2) {
    output_values[2] = accepted_[2] = value;
    button_states[0] = value != 0 ? 1 : 0;
    set_control_status(value != 0);
    return true;
  }
  return false;
}

void dulo_BiosciencesTools::move_channel(int channel, double value) {
  // The request pattern stored the value already; a refused one is undone.
  if (!set_specified_channel(channel, value) && channel >= 0 && channel < 3) {
    // Example: output 0 holds 37.5 and a client asks for 1200. The pattern has already stored
    // 1200; the refusal puts 37.5 back. The bounds check keeps the index inside accepted_.
    output_values[channel] = accepted_[channel];
  }
}

// Sends every temperature, plus the button if it changed.
void dulo_BiosciencesTools::report_all() { report(dulo_CONNECTION_RELIABLE); }

// ---- The reset.

int dulo_BiosciencesTools::reset() {
  // Set first, so that any early return below leaves the reset pending for the next pass to retry.
  state = -1;
  if (!reopen_port()) return -1;
  // Blocks the whole server loop for the wait. The flush discards whatever arrived meanwhile, so
  // the first reply read answers the requests sent below.
  dulo_SleepMsecs(kResetSettleMs);
  serial_line().flush_input();

  // A set point that cannot be sent (a configured one out of range) is
  // left as the controller has it.
  static const char *const kSetFailed[kSetPoints] = {
      "dulo_BiosciencesTools::reset(): Cannot send set ref temp 0, trying again\n",
      "dulo_BiosciencesTools::reset(): Cannot send set ref temp 1, trying again\n"};
  for (int i = 0; i < kSetPoints; ++i) {
    const Command c = set_point_command(i + 1, output_values[i]);
    // An unmade command (an out-of-range configured value) is skipped, not treated as a failure;
    // only a failed write aborts the reset.
    if (c.made() && !send(c)) {
      write_failed(kSetFailed[i]);
      return -1;
    }
  }
  // The control status is output 2.
  if (!set_control_status(output_values[2] != 0)) {
    write_failed("dulo_BiosciencesTools::reset(): Cannot send set control status, trying again\n");
    return -1;
  }
  // Channels are numbered 0-5 here and 1-6 on the wire, so channel 0 is requested as temperature
  // 1.
  current_channel = 0;
  if (!request_temperature(1)) {
    write_failed("dulo_BiosciencesTools::reset(): Cannot request temperature, trying again\n");
    return -1;
  }
  // Waits for the first character of the reply, with the watchdog restarted from the end of the
  // reset.
  buffer_count = 0;
  state = 0;
  mark_time();
  warning("reset complete (this is normal)");
  return 0;
}

// ---- Reading.

int dulo_BiosciencesTools::read_failed() {
  // Returns 0 with state -1, which ends the reading loop in mainloop() and resets on the next
  // pass.
  error("Error reading");
  device_failed("dulo_BiosciencesTools: Error reading");
  state = -1;
  return 0;
}

int dulo_BiosciencesTools::get_report() {
  unsigned char *bytes = reinterpret_cast<unsigned char *>(buffer);
  // In state 0 a single character is read. If none has arrived the call returns 0; otherwise that
  // character's time becomes the reading's time and state 1 continues the reply.
  if (state == 0) {
    int got = 0;
    if (serial_line().read_rest(bytes, &got, 1) == dulo_Serial_Line::Rest::kError) {
      return read_failed();
    }
    if (got == 0) return 0;
    buffer_count = 1;
    std::memset(buffer + 1, 0, sizeof buffer - 1);
    mark_time();
    state = 1;
  }
  // One character at a time up to the carriage return, so that nothing of
  // what follows is taken.
  while (buffer[buffer_count - 1] != '\r') {
    // buffer has kMaxReply + 1 bytes, so the terminator written at buffer_count still fits.
    if (buffer_count >= kMaxReply) {
      buffer[buffer_count] = '\0';
      char text[dulo_MAX_TEXT_LEN];
      std::snprintf(text, sizeof text,
                    "Reply of %d characters without a carriage return, channel %d, resetting",
                    buffer_count, current_channel);
      error(text);
      buffer_count = 0;
      state = -1;
      return 0;
    }
    const dulo_Serial_Line::Rest r = serial_line().read_rest(bytes, &buffer_count, buffer_count + 1);
    if (r == dulo_Serial_Line::Rest::kError) return read_failed();
    // State stays 1, so a later pass resumes from buffer_count.
    if (r == dulo_Serial_Line::Rest::kShort) return 0;  // the rest on a later pass
  }
  buffer[buffer_count] = '\0';

  bool will_reset = false;
  // An invalid value is still stored and reported; only the state after the report changes.
  double value = parse_reading(buffer, static_cast<size_t>(buffer_count));
  if (value == kInvalidReading) {
    char text[dulo_MAX_TEXT_LEN];
    std::snprintf(text, sizeof text, "Invalid report, channel %d, resetting", current_channel);
    error(text);
    will_reset = true;
  }
  values[current_channel] = value;
  // Round robin: after channel 5 comes channel 0. The next request goes out before the report, so
  // exactly one request is outstanding.
  current_channel = (current_channel + 1) % kTemperatures;
  if (!request_temperature(current_channel + 1)) {
    char text[dulo_MAX_TEXT_LEN];
    std::snprintf(text, sizeof text, "Can't request reading, channel %d, resetting",
                  current_channel);
    error(text);
    will_reset = true;
  }
  report_changes(dulo_CONNECTION_RELIABLE);
  buffer_count = 0;
  state = will_reset ? -1 : 0;
  return 1;
}

// ---- The loop.

void dulo_BiosciencesTools::mainloop() {
  // Runs first, so client requests are handled even in passes that reset.
  server_mainloop();
  if (state == -1) {
    // reset()'s result is not used. On failure state stays -1 and the next pass tries again.
    reset();
    return;
  }
  if (state != 0 && state != 1) {
    error("Unknown mode (internal error)");
    return;
  }
  // The body is empty: the condition does the work. It stops at a partial reply (0), after a reset
  // is requested, or after kMaxReadingsPerPass readings.
  for (int i = 0; i < kMaxReadingsPerPass && state != -1 && get_report() == 1; ++i) {
  }
  if (state == -1) return;
  // watchdog_mark moves at each reply's first character and at each reset. A reply whose rest
  // never comes therefore also times out after 2 000 000 µs.
  if (dulo_TimevalDuration(dulo_deadline_now(), watchdog_mark) > kTimeoutUsec) {
    char text[dulo_MAX_TEXT_LEN];
    dulo_timeout_text(text, sizeof text, "Timeout...", timestamp);
    error(text);
    state = -1;
  }
}

// ---- Reports.

int dulo_BiosciencesTools::report_changes(dulo_uint32 class_of_service) {
  // Both parts carry the reading's time. A button failure turns the result into -1; otherwise the
  // analog result stands.
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  int result = dulo_Analog::report_changes(class_of_service, dulo_zero_time());
  if (dulo_Button::report_changes() != 0) result = -1;
  return result;
}

int dulo_BiosciencesTools::report(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  int result = dulo_Analog::report(class_of_service, dulo_zero_time());
  if (dulo_Button::report_changes() != 0) result = -1;
  return result;
}

// ---- Configuration entry.

namespace {

// Unlike the constructor, which only warns, an out-of-range temperature on the configuration line
// stops creation with a diagnostic that names where the line is.
dulo_DeviceRegistration biosciences_registration(
    "dulo_BiosciencesTools",
    {dulo_arg_text("port"), dulo_arg_double("temp1"), dulo_arg_double("temp2"),
     dulo_arg_bool("control_on")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      const char *const kTemps[kSetPoints] = {"temp1", "temp2"};
      for (const char *t : kTemps) {
        long tenths = 0;
        if (!set_point_tenths(a.real(t), &tenths)) {
          dulo_diagnostic("dulo_BiosciencesTools: %s: %s must be 0 to 999.9 degrees, not %lg\n",
                          a.where().c_str(), t, a.real(t));
          return nullptr;
        }
      }
      // With nothrow, a failed allocation gives null, and the static_cast of a null pointer stays
      // null.
      auto *d = new (std::nothrow) dulo_BiosciencesTools(
          a.name(), c, a.text("port"), static_cast<float>(a.real("temp1")),
          static_cast<float>(a.real("temp2")), a.flag("control_on"));
      // The object is three devices; the server keeps it as its analog part.
      return static_cast<dulo_Analog *>(d);
    });

}  // namespace
