/*
 * Drives a chain of numbered actuator units on one serial line, as analog channels for both input
 * and output. reset reopens the port, renumbers the chain by broadcast and probes units 1, 2, ...
 * until one is silent, making one channel per unit that answered. mainloop then reads fixed-size
 * packets through get_report into values and confirmed_, and lets the watchdog poll unit 1 when
 * the line is quiet. state is -1 while a reset is needed, 0 while waiting for a packet's first
 * byte, and 1 inside a packet. move_channel turns output requests into absolute-move commands.
 */
#include "drivers/instruments/zaber/zaber.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "core/device_registry.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

using namespace dulo_zaber;

namespace {

const int kBaud = 9600;
// Each of probe's four commands is answered with one packet.
const int kProbeReplyBytes = 4 * kPacketSize;  // one reply to each probe command
const double kProbeWindowMs = 30;
const uint64_t kRepollUsec = 1000000;   // quiet time before asking unit 1
const uint64_t kPollGapUsec = 2000000;  // between unsolicited requests
// The time-out is only checked when a poll falls due, so a reset comes at a poll.
const uint64_t kTimeoutUsec = 2000000;  // quiet time before a reset (checked after a poll)
// Bounds the reads in one pass, so a steady stream of packets cannot hold mainloop.
const int kMaxPacketsPerPass = 256;

}  // namespace

dulo_Zaber::dulo_Zaber(const char *name, dulo_Connection *c, const char *port)
    : dulo_Serial_Analog(name, c, port, kBaud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Analog_Output(name, c),
      watchdog(kRepollUsec, kPollGapUsec, kTimeoutUsec),
      requests_("dulo_Zaber", this, this) {
  channel_count = 0;
  output_count = 0;
  mark_time();
  // Starting at -1 makes the first mainloop run reset.
  state = -1;
  requests_.attach();
}

// ---- Messages.

void dulo_Zaber::text(const char *message, dulo_TEXT_SEVERITY severity) {
  send_text_message(message, timestamp, severity, 0);
  // Flushing straight away sends the text without waiting for the next server pass.
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_Zaber::warning(const char *format, ...) {
  char message[dulo_MAX_TEXT_LEN];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  text(message, dulo_TEXT_WARNING);
}

void dulo_Zaber::error(const char *format, ...) {
  char message[dulo_MAX_TEXT_LEN];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  text(message, dulo_TEXT_ERROR);
}

// The watchdog and timestamp move together. timestamp also stamps reports and the time-out text.
void dulo_Zaber::mark_time() {
  gettimeofday(&timestamp, nullptr);
  watchdog.mark();
}

// ---- Talking to the chain.

bool dulo_Zaber::send_command(const uint8_t bytes[kPacketSize]) {
  // Success means the whole packet was written; a short write counts as failure.
  return write_port(bytes, kPacketSize) == kPacketSize;
}

bool dulo_Zaber::send_command(uint8_t unit, uint8_t command, int32_t data) {
  uint8_t bytes[kPacketSize];
  encode(Packet{unit, command, data}, bytes);
  return send_command(bytes);
}

// ---- The reset.

int dulo_Zaber::probe(int unit) {
  output_count = unit - 1;
  serial_line().flush_input();
  const uint8_t u = static_cast<uint8_t>(unit);
  const Packet probes[] = {{u, kStop, 0}, {u, kSetMode, 16}, {u, kSetSpeed, 128},
                           {u, kSetAcceleration, 128}};
  bool first = true;
  for (const Packet &p : probes) {
    if (!first) dulo_SleepMsecs(10);
    first = false;
    uint8_t bytes[kPacketSize];
    encode(p, bytes);
    if (!send_command(bytes)) {
      dulo_diagnostic("dulo_Zaber::reset(): Cannot send probe of unit %d\n", unit);
      serial_line().fail();
      return -1;
    }
  }
  uint8_t reply[kProbeReplyBytes];
  const int got = serial_line().read_answer(reply, sizeof reply, kProbeWindowMs);
  if (got < 0) {
    device_failed("dulo_Zaber::reset(): Error reading position from device");
    return -1;
  }
  if (got == 0) return 0;
  // A partial reply is an error, not the end of the chain.
  if (got < kProbeReplyBytes) {
    error("reset: Got %d of %d expected characters for position\n", got, kProbeReplyBytes);
    return -1;
  }
  const Packet answer = decode(reply);
  if (answer.unit != u || answer.command != kStop) {
    error("reset: Bad response to device # request");
    return -1;
  }
  values[unit - 1] = answer.data;
  confirmed_[unit - 1] = answer.data;
  channel_count = unit;
  return 1;
}

int dulo_Zaber::reset() {
  // Setting -1 first leaves a reset pending whenever a step below fails.
  state = -1;
  if (!reopen_port()) return -1;

  dulo_SleepMsecs(1000);
  serial_line().flush_input();
  // Unit 0 addresses the whole chain. The pauses before and after give the units time to settle
  // and renumber.
  if (!send_command(0, kRenumber, 0)) {
    dulo_diagnostic("dulo_Zaber::reset(): Cannot send renumber command, trying again\n");
    serial_line().fail();
    return -1;
  }
  dulo_SleepMsecs(1000);

  channel_count = 0;
  output_count = 0;
  while (true) {
    // Stops at kMaxUnits even if more units answer, since there are no channels for them.
    if (channel_count == kMaxUnits) {
      // More units answer than can be reported (or the line echoes what is
      // sent): the channels stop here.
      warning("Stopped counting units at %d: no channels for more (does the line echo?)",
              kMaxUnits);
      break;
    }
    const int r = probe(channel_count + 1);
    if (r < 0) return -1;
    if (r == 0) break;
  }
  // Output channels match the units found.
  output_count = channel_count;
  buffer_count = 0;
  mark_time();
  warning("found %d devices", channel_count);
  state = 0;
  warning("reset complete (this is good)");
  return 0;
}

// ---- Reading packets.

int dulo_Zaber::read_failed() {
  error("Error reading");
  device_failed("dulo_Zaber: Error reading");
  state = -1;
  return 0;
}

int dulo_Zaber::get_report() {
  // At most one byte is taken here. Its arrival marks the time, which feeds the watchdog, and
  // starts a packet.
  if (state == 0) {
    uint8_t c = 0;
    int got = 0;
    if (serial_line().read_rest(&c, &got, 1) == dulo_Serial_Line::Rest::kError) {
      return read_failed();
    }
    if (got == 0) return 0;
    buffer[0] = c;
    expected_length = kPacketSize;
    buffer_count = 1;
    mark_time();
    state = 1;
  }
  if (serial_line().read_rest(buffer, &buffer_count, expected_length) ==
      dulo_Serial_Line::Rest::kError) {
    return read_failed();
  }
  // A partial packet keeps state 1 and buffer_count, so the next call resumes filling it.
  if (buffer_count < expected_length) return 0;

  const Packet p = decode(buffer);
  const Reply kind = classify(p.command);
  if (kind == Reply::kOther) {
    state = 0;
    buffer_count = 0;
    warning("Bad command type (%d) in report (ignoring this report)", p.command);
    // Flushing input drops whatever followed the unknown packet, so that reading starts afresh on
    // the next packet.
    serial_line().flush_input();
    return 0;
  }
  if (kind == Reply::kOutOfRange) warning("Requested value out of range");

  // Units are numbered from 1. A unit of 0 becomes 255, which is above channel_count and so forces
  // a reset.
  const int c = static_cast<uint8_t>(p.unit - 1);
  if (c >= channel_count) {
    error("Invalid channel (%d of %d), resetting", c, channel_count);
    buffer_count = 0;
    state = -1;
    return 0;
  }
  // A refusal carries an error code, not a position: the channel goes back
  // to where the unit last said it was.
  const double position = kind == Reply::kPosition ? p.data : confirmed_[c];
  confirmed_[c] = position;
  values[c] = position;
  // Only changed channels are reported, on the reliable class of service.
  report_changes(dulo_CONNECTION_RELIABLE);
  state = 0;
  buffer_count = 0;
  return 1;
}

// ---- The loop.

void dulo_Zaber::mainloop() {
  // A pending reset returns before any read in the same pass.
  server_mainloop();
  if (state == -1) {
    reset();
    return;
  }
  if (state != 0 && state != 1) {
    error("Unknown mode (internal error)");
    return;
  }
  for (int i = 0; i < kMaxPacketsPerPass && get_report() == 1; ++i) {
  }
  // A read error or a bad channel during the reads skips polling until the reset.
  if (state == -1) return;

  // A quiet chain is asked about unit 1 after 1 s, then every 2 s; a poll
  // that finds the previous one unanswered and the chain quiet for more
  // than 2 s resets it.
  const timeval now = dulo_deadline_now();
  if (!watchdog.poll_due(now)) return;
  // The poll is a stop command to unit 1; its reply is read like any other packet.
  send_command(1, kStop, 0);
  if (watchdog.polled(now)) {
    char message[dulo_MAX_TEXT_LEN];
    dulo_timeout_text(message, sizeof message, "Timeout...", timestamp);
    error("%s", message);
    state = -1;
  }
}

// ---- Reports and requests.

int dulo_Zaber::report_changes(dulo_uint32 class_of_service) {
  // The report time is the start of the last packet or the last reset, not the moment of sending.
  dulo_Analog::report_time = timestamp;
  return dulo_Analog::report_changes(class_of_service, dulo_zero_time());
}

int dulo_Zaber::report(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  return dulo_Analog::report(class_of_service, dulo_zero_time());
}

void dulo_Zaber::move_channel(int channel, double value) {
  int32_t data = 0;
  // A value that move_data cannot fit is refused: nothing is sent and values keeps its old value.
  // The message is sent without the immediate flush that error() adds.
  if (!move_data(value, &data)) {
    char message[dulo_MAX_TEXT_LEN];
    std::snprintf(message, sizeof message,
                  "dulo_Zaber::move_channel(): Position %lg for unit %d does not fit the "
                  "actuator's data word, not sent",
                  value, channel + 1);
    send_text_message(message, timestamp, dulo_TEXT_ERROR, 0);
    return;
  }
  // Shown as the unit's position until the unit reports where it got to.
  values[channel] = value;
  send_command(static_cast<uint8_t>(channel + 1), kMoveAbsolute, data);
}

void dulo_Zaber::report_all() { report(dulo_CONNECTION_RELIABLE); }

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration zaber_registration(
    "dulo_Zaber", {dulo_arg_text("port")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With nothrow new a failed allocation gives null, and casting a null pointer keeps it null.
      dulo_Zaber *chain = new (std::nothrow) dulo_Zaber(a.name(), c, a.text("port"));
      // The object is two devices; the server keeps it as its analog part.
      return static_cast<dulo_Analog *>(chain);
    });

}  // namespace
