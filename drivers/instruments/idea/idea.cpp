/*
 * Drives an IDEA stepper drive over a serial line as one object that is three devices: analog
 * channel 0 carries the position, buttons 0-3 the drive's inputs, and client output requests reach
 * move_channel and become moves. mainloop runs a state machine on `state`: at -1 it calls reset(),
 * which blocks while it re-initialises, homes and re-zeroes the drive; at 0 and 1 get_report()
 * assembles one reply at a time in `buffer`. Every complete reply asks for the other kind, so
 * position and input requests alternate with one outstanding, and the watchdog re-polls a quiet
 * drive. Any failure sets state -1, so a later pass resets; the registration at the end builds the
 * settings from a configuration line.
 */
#include "drivers/instruments/idea/idea.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_idea;

namespace {

const int kBaud = 57600;
const double kAnswerWindowMs = 30;         // for each reset answer and movement status
const double kLimitProgramWindowMs = 300;  // for the limit program's answer
// Answers read during a reset go into `buffer`, so this must stay within kBufferSize.
const int kResetAnswerMax = 128;
// Matches the 1024 + 1 characters of move_status_, which leaves room for the NUL that read_answer
// adds.
const int kMoveStatusMax = 1024;
const uint64_t kRepollUsec = 1000000;   // quiet time before asking again
const uint64_t kPollGapUsec = 2000000;  // between unsolicited requests
const uint64_t kTimeoutUsec = 2000000;  // quiet time before a reset (checked after a re-poll)
const uint64_t kResetRetryUsec = 1000000;
// Caps the replies handled in one mainloop pass, so a drive that keeps sending cannot hold the
// server loop.
const int kMaxRepliesPerPass = 256;

// An all-zero timeval marks last_reset_try_ as never tried.
bool is_zero(const timeval &t) { return t.tv_sec == 0 && t.tv_usec == 0; }

}  // namespace

dulo_IDEA::dulo_IDEA(const char *name, dulo_Connection *c, const char *port,
                     const dulo_IDEA_Settings &settings)
    : dulo_Serial_Analog(name, c, port, kBaud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Analog_Output(name, c),
      dulo_Button_Filter(name, c),
      watchdog(kRepollUsec, kPollGapUsec, kTimeoutUsec),
      settings_(settings),
      requests_("dulo_IDEA", this, this) {
  // The counts are set before attach() and reset(), so the handlers and the first reports already
  // see one channel, one output and kInputs buttons.
  buffer_count = 0;
  channel_count = 1;
  output_count = 1;
  button_count = kInputs;
  // Current and previous values start out equal, so nothing counts as changed before the drive's
  // first reply.
  values[0] = previous_values[0] = 0;
  for (int i = 0; i < kInputs; ++i) button_states[i] = previous_button_states[i] = 0;
  mark_time();
  // state is -1 before reset(), so a failed reset leaves mainloop retrying it.
  state = -1;
  requests_.attach();
  reset();
}

// ---- Messages.

void dulo_IDEA::warning(const char *text) {
  // The flush lets the text leave at once, even when the server loop is blocked inside reset().
  send_text_message(text, timestamp, dulo_TEXT_WARNING, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_IDEA::error(const char *text) {
  send_text_message(text, timestamp, dulo_TEXT_ERROR, 0);
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_IDEA::write_failed(const char *format, ...) {
  va_list args;
  va_start(args, format);
  dulo_vdiagnostic(format, args);
  va_end(args);
  // A drive that cannot be written to is reopened a second later.
  serial_line().fail();
}

// Called when a reply starts and when a reset completes; the watchdog's quiet time counts from
// here.
void dulo_IDEA::mark_time() {
  gettimeofday(&timestamp, nullptr);
  watchdog.mark();
}

// ---- Talking to the drive.

bool dulo_IDEA::send_command(const char *text) {
  const size_t length = std::strlen(text);
  // The limit keeps room for the CR in `line`. "Z0" is sent as the three bytes Z, 0 and CR; a
  // short write counts as a failure.
  if (length > kMaxCommandLength) return false;
  unsigned char line[kMaxCommandLength + 1];
  std::memcpy(line, text, length);
  line[length] = '\r';
  return write_port(line, length + 1) == static_cast<int>(length + 1);
}

int dulo_IDEA::read_answer(char *out, int max, double window_ms) {
  // Asking for more than any answer holds: the whole window is waited.
  const int got = serial_line().read_answer(reinterpret_cast<unsigned char *>(out),
                                            static_cast<size_t>(max), window_ms);
  // On a read error (got -1) the NUL goes at 0, so `out` always holds a string for the diagnostics
  // that print it.
  out[got > 0 ? got : 0] = '\0';
  return got;
}

// Waits, throws away what is pending and asks for the position again, so the next reply starts on
// a clean line; if that request cannot be written, state -1 leads to a reset.
void dulo_IDEA::resync(const char *send_failure_text) {
  dulo_SleepMsecs(10);
  serial_line().flush_input();
  if (!send_command("l")) {
    error(send_failure_text);
    state = -1;
  }
}

bool dulo_IDEA::send_move_request(double location, double scale) {
  // The interrupts are armed before the limit check, even for a move that is then refused.
  const Command interrupts = interrupt_command(interrupt_fields(
      location, values[0], settings_.high_limit_input, settings_.low_limit_input));
  if (!interrupts.made()) {
    error("dulo_IDEA::send_move_request(): Could not configure interrupt command");
    state = -1;
    return false;
  }
  if (!interrupts.sendable() || !send_command(interrupts.text)) {
    error("dulo_IDEA::send_move_request(): Could not configure interrupts");
    state = -1;
    return false;
  }
  int inputs[kInputs];
  for (int i = 0; i < kInputs; ++i) inputs[i] = button_states[i];
  // The check gets a copy of the button states as ints. A move into an active limit returns true,
  // so a homing move counts as done and its status polling starts.
  if (move_into_limit(location, values[0], settings_.high_limit_input, settings_.low_limit_input,
                      inputs)) {
    warning("dulo_IDEA::send_move_request(): Asked to move into limit");
    return true;
  }
  const Command move = move_command(location, settings_.move_params, scale);
  if (!move.made()) {
    char text[dulo_MAX_TEXT_LEN];
    std::snprintf(text, sizeof text,
                  "dulo_IDEA::send_move_request(): Move to %lg at scale %lg is out of range", location,
                  scale);
    error(text);
    // Unlike a failed interrupt command, a move out of range leaves the state as it is: only this
    // request is refused.
    return false;
  }
  return move.sendable() && send_command(move.text);
}

// Only home() calls this, which is why its timeout text mentions homing.
bool dulo_IDEA::move_until_done_or_error(double location, double scale, const timeval &deadline) {
  if (!send_move_request(location, scale)) {
    error("Could not do move");
    return false;
  }
  while (true) {
    // The deadline is checked before each status request, so a motor that keeps moving ends the
    // loop here.
    if (dulo_TimevalGreater(dulo_deadline_now(), deadline)) {
      char text[dulo_MAX_TEXT_LEN];
      std::snprintf(text, sizeof text, "Homing did not end within %lg s", settings_.homing_timeout);
      error(text);
      return false;
    }
    if (!send_command("o")) {
      error("Could not request movement status");
      return false;
    }
    const int got = read_answer(move_status_, kMoveStatusMax, kAnswerWindowMs);
    if (got < 0) {
      error("Error reading movement status");
      return false;
    }
    switch (parse_move_status(move_status_, static_cast<size_t>(got))) {
      case MoveStatus::kBad:
        error("Bad movement status report");
        return false;
      case MoveStatus::kMoving:
        // The next "o" follows at once; the 30 ms read window is the only wait between polls.
        break;
      case MoveStatus::kStopped:
        return true;
    }
  }
}

int dulo_IDEA::convert_report_to_position(const char *text, int len) {
  double position = 0;
  const int r = parse_position(text, static_cast<size_t>(len), &position);
  // values[0] changes only for a complete position reply; 0 (incomplete) and -1 (another kind)
  // leave it.
  if (r == 1) values[0] = position;
  return r;
}

int dulo_IDEA::convert_report_to_buttons(const char *text, int len) {
  int bits = 0;
  const int r = parse_inputs(text, static_cast<size_t>(len), &bits);
  if (r != 1) return r;
  // Bit k gives button k, so drive input n is button n-1: bits 0b0101 set buttons 0 and 2.
  for (int k = 0; k < kInputs; ++k) button_states[k] = (bits >> k) & 1;
  const int high = settings_.high_limit_input;
  const int low = settings_.low_limit_input;
  // is_limit_input keeps high - 1 within the array; the configuration accepts values down to
  // INT_MIN. A warning goes out only when the switch closes, that is, when the previous state was
  // open.
  if (is_limit_input(high) && button_states[high - 1] && !previous_button_states[high - 1]) {
    warning("Encountered high limit");
  }
  if (is_limit_input(low) && button_states[low - 1] && !previous_button_states[low - 1]) {
    warning("Encountered low limit");
  }
  return 1;
}

bool dulo_IDEA::send_output() {
  const Command c = output_command(settings_.output_settings);
  if (!c.made()) {
    error("dulo_IDEA::send_output(): Could not configure output command");
    state = -1;
    return false;
  }
  if (!c.sendable() || !send_command(c.text)) {
    error("dulo_IDEA::send_output(): Could not configure outputs");
    state = -1;
    return false;
  }
  return true;
}

// ---- The reset.

bool dulo_IDEA::ask_position_in_reset() {
  // A write failure closes the port, a read error goes to device_failed, and a malformed answer
  // only sends an error text; each of them makes reset() give up.
  if (!send_command("l")) {
    write_failed("dulo_IDEA::reset(): Could not request position\n");
    return false;
  }
  const int got = read_answer(buffer, kResetAnswerMax, kAnswerWindowMs);
  if (got < 0) {
    device_failed("dulo_IDEA::reset(): Error reading position from device");
    return false;
  }
  if (!answer_shaped(buffer, static_cast<size_t>(got)) ||
      convert_report_to_position(buffer, got) != 1) {
    dulo_diagnostic("dulo_IDEA::reset(): Bad position report: %s\n", buffer);
    error("Bad position report");
    return false;
  }
  return true;
}

bool dulo_IDEA::ask_inputs_in_reset(bool in_hunt) {
  // Only the texts differ between the start of the reset and the limit hunt.
  const char *where = in_hunt ? " in limit hunt" : "";
  if (!send_command(":")) {
    write_failed("dulo_IDEA::reset(): Could not request I/O status%s\n", where);
    return false;
  }
  const int got = read_answer(buffer, kResetAnswerMax, kAnswerWindowMs);
  if (got < 0) {
    char what[96];
    std::snprintf(what, sizeof what, "dulo_IDEA::reset(): Error reading I/O status from device%s",
                  where);
    device_failed(what);
    return false;
  }
  if (!answer_shaped(buffer, static_cast<size_t>(got))) {
    dulo_diagnostic("dulo_IDEA::reset(): Bad I/O status report (length %d)%s: %s\n", got, where,
                    buffer);
    error("Bad I/O status report");
    return false;
  }
  if (convert_report_to_buttons(buffer, got) != 1) {
    dulo_diagnostic("dulo_IDEA::reset(): Bad I/O status report%s: %s\n", where, buffer);
    error("Bad I/O status report");
    return false;
  }
  return true;
}

bool dulo_IDEA::run_limit_program() {
  static const struct {
    const char *command;
    const char *failure;
  } kSteps[] = {
      {"Pfoundlimit,1,1", "dulo_IDEA::reset(): Could not start limit program\n"},
      {"A", "dulo_IDEA::reset(): Could not send abort to limit program\n"},
      {"X", "dulo_IDEA::reset(): Could not send return to limit program\n"},
      {"P", "dulo_IDEA::reset(): Could not finish limit program\n"},
  };
  // All four commands go out before any answer is read; the first one that cannot be written stops
  // the program.
  for (const auto &step : kSteps) {
    if (!send_command(step.command)) {
      write_failed("%s", step.failure);
      return false;
    }
  }
  // A single answer closes the program and is read over the longer 300 ms window. It must be a 'P'
  // reply, and its value is not used.
  const int got = read_answer(buffer, kResetAnswerMax, kLimitProgramWindowMs);
  if (got < 0) {
    device_failed("dulo_IDEA::reset(): Error reading limit program response from device");
    return false;
  }
  if (!answer_shaped(buffer, static_cast<size_t>(got))) {
    dulo_diagnostic("dulo_IDEA::reset(): Bad limit program response report: %s\n", buffer);
    error("Could not write limit program");
    return false;
  }
  int64_t ignored = 0;
  if (!parse_reply(buffer, static_cast<size_t>(got), 'P', &ignored)) {
    dulo_diagnostic("dulo_IDEA::reset(): Bad limit program report: %s\n", buffer);
    error("Bad limit program report");
    return false;
  }
  return true;
}

// An initial move of 0 skips every move, a negative one is a single move, and a positive one is
// followed by a hunt. All moves share one deadline.
bool dulo_IDEA::home(const timeval &deadline) {
  const double initial = settings_.initial_move;
  const double scale = settings_.initial_move_scale;
  if (initial != 0 && !move_until_done_or_error(initial, scale, deadline)) {
    error("Could not do initial move");
    return false;
  }
  if (initial <= 0) return true;
  // The hunt for the high limit: step by the initial move until its switch
  // closes.
  const int high = settings_.high_limit_input;
  // Without a configured high limit there is no hunt. Each round reads the position and the inputs
  // first: with position 12, initial move 5 and the switch open, the next target is 17.
  while (is_limit_input(high)) {
    if (!ask_position_in_reset()) return false;
    if (!ask_inputs_in_reset(true)) return false;
    if (button_states[high - 1]) break;
    const double target = values[0] + initial;
    std::printf("XXX dulo_IDEA: moving to %lf to find limit\n", target);
    std::fflush(stdout);
    if (!move_until_done_or_error(target, scale, deadline)) {
      error("Could not do limit-hunting move");
      return false;
    }
  }
  return true;
}

int dulo_IDEA::reset() {
  // The try is stamped first, so a failure at any later step still delays the next try by
  // kResetRetryUsec.
  last_reset_try_ = dulo_deadline_now();
  state = -1;
  if (!reopen_port()) return -1;

  dulo_SleepMsecs(250);
  // Whatever arrived before the reset is discarded, so the fault answer is not mixed with old
  // bytes.
  serial_line().flush_input();
  if (!send_command("R")) {
    write_failed("dulo_IDEA::reset(): Could not send reset command\n");
    return -1;
  }
  dulo_SleepMsecs(250);

  if (!send_command("f")) {
    write_failed("dulo_IDEA::reset(): Could not request fault status\n");
    return -1;
  }
  int got = read_answer(buffer, kResetAnswerMax, kAnswerWindowMs);
  if (got < 0) {
    device_failed("dulo_IDEA::reset(): Error reading fault status from device");
    return -1;
  }
  if (!answer_shaped(buffer, static_cast<size_t>(got))) {
    dulo_diagnostic("dulo_IDEA::reset(): Bad fault status report (length %d): %s\n", got, buffer);
    error("Bad fault status report");
    return -1;
  }
  int64_t fault = 0;
  if (!parse_reply(buffer, static_cast<size_t>(got), 'f', &fault)) {
    dulo_diagnostic("dulo_IDEA::reset(): Bad fault status report: %s\n", buffer);
    error("Bad fault status report");
    return -1;
  }
  // The drive must report fault 0, or the reset stops here and is tried again later.
  if (fault != 0) {
    error("Drive reports a fault");
    return -1;
  }

  // The position is set to 0 before the inputs, position and limit program are read, and before
  // homing.
  if (!send_command("Z0")) {
    write_failed("dulo_IDEA::reset(): Could not set position to 0\n");
    return -1;
  }
  if (!send_output()) return -1;
  dulo_SleepMsecs(100);

  if (!ask_inputs_in_reset(false)) return -1;
  if (!ask_position_in_reset()) return -1;
  if (!run_limit_program()) return -1;

  // homing_timeout is in seconds: the default 120 gives a deadline 120000 ms from now.
  const timeval deadline = dulo_TimevalSum(
      dulo_deadline_now(), dulo_MsecsTimeval(settings_.homing_timeout * 1000.0));
  if (!home(deadline)) {
    state = -1;
    return -1;
  }

  const Command zero = set_position_command(settings_.reset_position);
  // A command that cannot be sent is reported in drive counts (reset_position × kCountsPerUnit),
  // and the reset fails.
  if (!zero.sendable()) {
    dulo_diagnostic("dulo_IDEA::reset(): Could not set position to %lg\n",
                    settings_.reset_position * kCountsPerUnit);
    return -1;
  }
  if (!send_command(zero.text)) {
    write_failed("dulo_IDEA::reset(): Could not set position to %s\n", zero.text + 1);
    return -1;
  }
  // This request's answer is the first reply that mainloop reads in state 0; every reply then asks
  // for the next.
  if (!send_command("l")) {
    write_failed("dulo_IDEA::reset(): Could not request position\n");
    return -1;
  }
  // The buffer is emptied and the time marked, so the watchdog counts from the end of the reset.
  buffer_count = 0;
  mark_time();
  warning("reset complete (this is good)");
  state = 0;
  return 0;
}

// ---- Reading replies.

int dulo_IDEA::get_report() {
  // In state 0 a reply must start with kReplyStart. No byte waiting returns 0; any other byte
  // triggers a resync, and the state stays 0.
  if (state == 0) {
    unsigned char c = 0;
    int got = 0;
    const dulo_Serial_Line::Rest first = serial_line().read_rest(&c, &got, 1);
    if (first == dulo_Serial_Line::Rest::kError) return read_failed();
    if (got == 0) return 0;
    if (c != kReplyStart) {
      char text[dulo_MAX_TEXT_LEN];
      std::snprintf(text, sizeof text, "Bad character (got %c, expected `), re-syncing", c);
      warning(text);
      resync("Could not send position request in re-sync, resetting");
      return 0;
    }
    buffer[0] = static_cast<char>(c);
    buffer_count = 1;
    mark_time();
    state = 1;
  }

  // read_rest adds to buffer_count, so a reply that arrives in several reads builds up over
  // several calls while state stays 1.
  if (serial_line().read_rest(reinterpret_cast<unsigned char *>(buffer), &buffer_count,
                              kBufferSize) == dulo_Serial_Line::Rest::kError) {
    buffer[buffer_count] = '\0';
    return read_failed();
  }
  buffer[buffer_count] = '\0';

  // The text is parsed as a position first; -1 (complete but another kind) passes it to the input
  // parser. A position reply asks for the inputs, an input reply for the position.
  int handled = convert_report_to_position(buffer, buffer_count);
  if (handled == 1) {
    if (!send_command(":")) {
      error("Could not send I/O request, resetting");
      state = -1;
      return 0;
    }
  } else if (handled == -1) {
    handled = convert_report_to_buttons(buffer, buffer_count);
    if (handled == 1 && !send_command("l")) {
      error("Could not send position request, resetting");
      state = -1;
      return 0;
    }
  }
  // A reply that was handled is reported, and the buffer is reset for the next reply's first
  // character.
  if (handled == 1) {
    report_changes(dulo_CONNECTION_RELIABLE);
    state = 0;
    buffer_count = 0;
    return 1;
  }
  // Not complete yet: wait for more, unless the buffer is full (no reply is
  // that long: the line is out of step).
  if (handled == 0 && buffer_count < kBufferSize) return 0;
  warning("Flushing input and requesting new position report");
  state = 0;
  buffer_count = 0;
  resync("Could not send position request in convert failure, resetting");
  return 0;
}

// The port is closed and state -1 set, so the next pass resets; it returns 0 so that get_report's
// loop stops.
int dulo_IDEA::read_failed() {
  error("Error reading");
  device_failed("dulo_IDEA: Error reading");
  state = -1;
  return 0;
}

// ---- The loop.

void dulo_IDEA::mainloop() {
  // The server loop runs first, so requests and connections are handled on every pass, even during
  // resetting.
  server_mainloop();
  if (state == -1) {
    // A reset that failed at 10.0 s is skipped on a pass at 10.4 s and tried again at 11.0 s or
    // later.
    if (is_zero(last_reset_try_) ||
        dulo_TimevalDuration(dulo_deadline_now(), last_reset_try_) >= kResetRetryUsec) {
      reset();
    }
    return;
  }
  if (state != 0 && state != 1) {
    error("Unknown mode (internal error)");
    return;
  }
  // Replies are read while each one completes, up to 256 per pass; the first 0 ends the loop.
  for (int i = 0; i < kMaxRepliesPerPass && get_report() == 1; ++i) {
  }
  // A failure during the reply handling skips the polling; the reset follows on the next pass.
  if (state == -1) return;

  // A quiet drive is asked for its position after 1 s, then every 2 s; a
  // request that finds it quiet for more than 2 s resets it. (Every reply
  // asks for the next one, so even an answered request does not excuse
  // the quiet.)
  const timeval now = dulo_deadline_now();
  if (!watchdog.poll_due(now)) return;
  if (!send_command("l")) {
    error("Could not request position");
    state = -1;
  }
  // This still runs after a failed send, so the timeout text can follow the failed request.
  if (watchdog.polled_without_grace(now)) {
    char text[dulo_MAX_TEXT_LEN];
    dulo_timeout_text(text, sizeof text, "Timeout, resetting...", timestamp);
    error(text);
    state = -1;
  }
}

// ---- Reports and requests.

int dulo_IDEA::report_changes(dulo_uint32 class_of_service) {
  // Both bases are stamped with the reply's real time. The position goes out only when it changed;
  // a nonzero result from the button report makes the result -1.
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  int result = dulo_Analog::report_changes(class_of_service, dulo_zero_time());
  if (dulo_Button::report_changes() != 0) result = -1;
  return result;
}

int dulo_IDEA::report(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  // Unlike report_changes, every analog channel is sent, changed or not; the buttons still send
  // only their changes.
  int result = dulo_Analog::report(class_of_service, dulo_zero_time());
  if (dulo_Button::report_changes() != 0) result = -1;
  return result;
}

// The channel is not checked: any request is a move of the motor at scale 1.
void dulo_IDEA::move_channel(int, double value) { send_move_request(value, 1.0); }

void dulo_IDEA::report_all() { report(dulo_CONNECTION_RELIABLE); }

// ---- Configuration entry.

namespace {

// The limit inputs are capped at kInputs, and homing_timeout defaults to "120" when the line omits
// it.
dulo_DeviceRegistration idea_registration(
    "dulo_IDEA",
    {dulo_arg_text("port"), dulo_arg_int("move_param_1"), dulo_arg_int("move_param_2"),
     dulo_arg_int("move_param_3"), dulo_arg_int("move_param_4"), dulo_arg_int("move_param_5"),
     dulo_arg_int("move_param_6"), dulo_arg_int("move_param_7"), dulo_arg_int("move_param_8"),
     dulo_arg_int("move_param_9"), dulo_arg_int("move_param_10"), dulo_arg_int("move_param_11"),
     dulo_arg_int("high_limit_input", INT_MIN, kInputs),
     dulo_arg_int("low_limit_input", INT_MIN, kInputs), dulo_arg_int("output_1"),
     dulo_arg_int("output_2"), dulo_arg_int("output_3"), dulo_arg_int("output_4"),
     dulo_arg_double("initial_move"), dulo_arg_double("initial_move_scale"),
     dulo_arg_double("reset_position"), dulo_arg_double("homing_timeout").or_default("120")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      static const char *const kParams[kMoveParams] = {
          "move_param_1", "move_param_2", "move_param_3", "move_param_4",
          "move_param_5", "move_param_6", "move_param_7", "move_param_8",
          "move_param_9", "move_param_10", "move_param_11"};
      static const char *const kOutputs[kInputs] = {"output_1", "output_2", "output_3",
                                                    "output_4"};
      dulo_IDEA_Settings s;
      for (int i = 0; i < kMoveParams; ++i) s.move_params[i] = a.integer(kParams[i]);
      s.high_limit_input = a.integer("high_limit_input");
      s.low_limit_input = a.integer("low_limit_input");
      for (int i = 0; i < kInputs; ++i) s.output_settings[i] = a.integer(kOutputs[i]);
      s.initial_move = a.real("initial_move");
      s.initial_move_scale = a.real("initial_move_scale");
      s.reset_position = a.real("reset_position");
      s.homing_timeout = a.real("homing_timeout");
      // The negated test also refuses a NaN timeout, which would pass a plain `<= 0` check.
      if (!(s.homing_timeout > 0)) {
        dulo_diagnostic("dulo_IDEA: %s: homing_timeout must be above 0 seconds, not %lg\n",
                        a.where().c_str(), s.homing_timeout);
        return nullptr;
      }
      // With nothrow, a failed allocation gives nullptr, and the cast below keeps it null.
      dulo_IDEA *drive = new (std::nothrow) dulo_IDEA(a.name(), c, a.text("port"), s);
      // The object is three devices; the server keeps it as its analog part.
      return static_cast<dulo_Analog *>(drive);
    });

}  // namespace
