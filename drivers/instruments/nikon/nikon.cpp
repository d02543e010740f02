#include "drivers/instruments/nikon/nikon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/device_registry.h"
#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

using namespace dulo_nikon;

namespace {

const int kBaud = 9600;
const int kResetAnswerMax = 256;
const double kResetAnswerMs = 1000;      // the drive's time to answer at reset
const uint64_t kRepollUsec = 1000000;    // quiet time before a poll may go out
const uint64_t kPollGapUsec = 10000000;  // between polls
const uint64_t kTimeoutUsec = 10000000;  // quiet time before a reset (checked at a poll)
const int kFullAt = 510;                 // characters without a complete reply
const int kMaxRepliesPerPass = 256;

}  // namespace

dulo_Nikon_Controls::dulo_Nikon_Controls(const char *name, dulo_Connection *c, const char *port)
    : dulo_Serial_Analog(name, c, port, kBaud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Analog_Output(name, c),
      watchdog(kRepollUsec, kPollGapUsec, kTimeoutUsec),
      requests_("dulo_Nikon_Controls", this, this) {
  channel_count = 1;
  output_count = 1;
  // The first pass reads the focus: a poll or a time-out before that would
  // work from no time at all.
  mark_time();
  state = -1;
  requests_.set_bounds_function("set_channel");
  requests_.attach();
}

// ---- Messages.

void dulo_Nikon_Controls::text(const char *message, dulo_TEXT_SEVERITY severity) {
  send_text_message(message, timestamp, severity, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_Nikon_Controls::mark_time() {
  gettimeofday(&timestamp, nullptr);
  watchdog.mark();
}

void dulo_Nikon_Controls::say_problem(const Parsed &p, const char *reply) {
  switch (p.problem) {
    case Problem::kNone:
      break;
    case Problem::kTooShort:
      dulo_diagnostic("parse_focus_position_response(): String too short\n");
      break;
    case Problem::kNoCrLf:
      dulo_diagnostic("parse_focus_position_response(): (%s) Not [CR][LF] at end\n", reply);
      break;
    case Problem::kUnknown:
      dulo_diagnostic("parse_focus_position_response(): Unknown response (%s)\n", reply);
      break;
  }
}

// ---- Talking to the drive.

bool dulo_Nikon_Controls::send(const char *command) {
  const size_t length = std::strlen(command);
  return write_port(reinterpret_cast<const unsigned char *>(command), length) ==
         static_cast<int>(length);
}

int dulo_Nikon_Controls::set_channel(int channel, double value) {
  if (channel < 0 || channel >= output_count) {
    char message[dulo_MAX_TEXT_LEN];
    std::snprintf(message, sizeof message,
                  "dulo_Nikon_Controls::set_channel(): Index out of bounds (%d of %d), value %lg\n",
                  channel, static_cast<int>(output_count), value);
    timeval now;
    gettimeofday(&now, nullptr);
    send_text_message(message, now, dulo_TEXT_ERROR, 0);
    return -1;
  }
  std::string command;
  if (!move_command(value, &command)) {
    char message[dulo_MAX_TEXT_LEN];
    std::snprintf(message, sizeof message,
                  "dulo_Nikon_Controls::set_channel(): Focus %lg cannot be sent, not moved", value);
    send_text_message(message, timestamp, dulo_TEXT_ERROR, 0);
    return -1;
  }
  if (!send(command.c_str())) {
    dulo_diagnostic("dulo_Nikon_Controls::set_channel(): Can't write command\n");
    return -1;
  }
  // Blocks until the command has left the port; a line that is no terminal
  // (a test's socket) has no queue to wait for.
  if (dulo_drain_output_buffer(port_fd) != 0 && errno != ENOTTY && errno != EINVAL) {
    dulo_diagnostic("dulo_Nikon_Controls::set_channel(): Can't drain command\n");
    return -1;
  }
  requested_focus = value;
  return 0;
}

// ---- The reset.

int dulo_Nikon_Controls::reset() {
  state = -1;
  if (!reopen_port()) return -1;

  dulo_SleepMsecs(1000);
  serial_line().flush_input();
  if (!send(kPositionRequest)) {
    dulo_diagnostic("dulo_Nikon_Controls::reset(): Cannot send focus request\n");
    serial_line().fail();
    return -1;
  }
  // What the drive says within a second (asking for more than any answer
  // holds, so the whole second is waited).
  char answer[kResetAnswerMax + 1];
  const int got = serial_line().read_answer(reinterpret_cast<unsigned char *>(answer),
                                            kResetAnswerMax, kResetAnswerMs);
  if (got < 0) {
    device_failed("dulo_Nikon_Controls::reset(): Error reading position from device");
    return -1;
  }
  answer[got] = '\0';
  if (got == 0) {
    dulo_diagnostic("dulo_Nikon_Controls::reset(): No characters when reading position from "
                    "device\n");
    return -1;
  }
  const Parsed p = parse_reply(answer, static_cast<size_t>(got));
  say_problem(p, answer);
  if (p.reply == Reply::kError) {
    dulo_diagnostic("dulo_Nikon_Controls::reset(): Error reading focus: %s\n", error_name(p.value));
    return -1;
  }
  if (p.reply != Reply::kFocus) {
    dulo_diagnostic("dulo_Nikon_Controls::reset(): Unexpected response to focus request\n");
    return -1;
  }
  values[0] = static_cast<double>(p.value);
  // Until a client asks for another position, the one the drive is at.
  requested_focus = values[0];
  buffer_count = 0;
  mark_time();
  warning("Focus reported (this is good)");
  state = 0;
  warning("reset complete (this is good)");
  return 0;
}

// ---- Reading replies.

int dulo_Nikon_Controls::read_failed() {
  error("Error reading");
  device_failed("dulo_Nikon_Controls: Error reading");
  state = -1;
  return 0;
}

int dulo_Nikon_Controls::get_report() {
  if (state == 0) {
    unsigned char c = 0;
    int got = 0;
    if (serial_line().read_rest(&c, &got, 1) == dulo_Serial_Line::Rest::kError) {
      return read_failed();
    }
    if (got == 0) return 0;
    if (!is_reply_start(static_cast<char>(c))) {
      warning("Syncing");
      return 0;
    }
    buffer[0] = static_cast<char>(c);
    buffer_count = 1;
    mark_time();
    state = 1;
  }

  while (true) {
    if (buffer_count > kFullAt) {
      error("Buffer full when reading");
      buffer_count = 0;
      state = -1;
      return 0;
    }
    unsigned char c = 0;
    int got = 0;
    if (serial_line().read_rest(&c, &got, 1) == dulo_Serial_Line::Rest::kError) {
      buffer[buffer_count] = '\0';
      return read_failed();
    }
    if (got == 0) return 0;  // the rest on a later pass
    buffer[buffer_count++] = static_cast<char>(c);
    buffer[buffer_count] = '\0';
    if (buffer_count > 2 && buffer[buffer_count - 2] == '\r' && buffer[buffer_count - 1] == '\n') {
      break;
    }
  }

  const Parsed p = parse_reply(buffer, static_cast<size_t>(buffer_count));
  say_problem(p, buffer);
  state = 0;
  buffer_count = 0;
  switch (p.reply) {
    case Reply::kUnparsed:
    case Reply::kError:
      dulo_diagnostic("Bad response from nikon [%s], syncing\n", buffer);
      dulo_diagnostic("  (%s)\n",
                      p.reply == Reply::kError ? error_name(p.value) : "unknown error");
      return 0;
    case Reply::kFocus:
      values[0] = static_cast<double>(p.value);
      report_changes(dulo_CONNECTION_LOW_LATENCY);
      break;
    case Reply::kMoveDone:
      values[0] = requested_focus;
      report_changes(dulo_CONNECTION_LOW_LATENCY);
      break;
    case Reply::kAccepted:
      break;
  }
  return 1;
}

// ---- The loop.

void dulo_Nikon_Controls::mainloop() {
  server_mainloop();
  if (state == -1) {
    reset();
    return;
  }
  if (state != 0 && state != 1) {
    error("Unknown mode (internal error)");
    return;
  }
  for (int i = 0; i < kMaxRepliesPerPass && get_report() == 1; ++i) {
  }
  if (state == -1) return;

  // A quiet drive is asked for its position every 10 s; a request that
  // finds the previous one unanswered and the drive quiet for more than
  // 10 s resets it.
  const timeval now = dulo_deadline_now();
  if (!watchdog.poll_due(now)) return;
  if (!send(kPositionRequest)) {
    dulo_diagnostic("dulo_Nikon_Controls::mainloop(): Can't write focus request command\n");
    state = -1;
    return;
  }
  if (watchdog.polled(now)) {
    char message[dulo_MAX_TEXT_LEN];
    dulo_timeout_text(message, sizeof message, "Timeout...", timestamp);
    error(message);
    state = -1;
  }
}

// ---- Reports and requests.

int dulo_Nikon_Controls::report_changes(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  return dulo_Analog::report_changes(class_of_service, dulo_zero_time());
}

int dulo_Nikon_Controls::report(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  return dulo_Analog::report(class_of_service, dulo_zero_time());
}

void dulo_Nikon_Controls::move_channel(int channel, double value) { set_channel(channel, value); }

void dulo_Nikon_Controls::report_all() { report(dulo_CONNECTION_RELIABLE); }

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration nikon_registration(
    "dulo_Nikon_Controls", {dulo_arg_text("port")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_Nikon_Controls *focus = new (std::nothrow) dulo_Nikon_Controls(a.name(), c, a.text("port"));
      // The object is two devices; the server keeps it as its analog part.
      return static_cast<dulo_Analog *>(focus);
    });

}  // namespace
