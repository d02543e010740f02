/*
 * Drives a serial orb whose every byte is one event. reset() reopens the port, sends kResetChar
 * and waits up to 2 s for kResetAck before orb_state becomes 0. mainloop serves the connection and
 * resets while orb_state is -1. In state 0 it reads up to dulo_BOX_MAX_REPORTS_PER_PASS bytes,
 * each decoded into a button change, a rotation step or nothing, and reports reliably. Each
 * received byte moves timestamp and watchdog_mark; past 5 s of quiet every pass sends a nudge,
 * past 10 s it resets. Failed I/O, unknown bytes or unknown states set orb_state to -1 for the
 * next pass.
 */
#include "drivers/input_boxes/orb/orb.h"

#include <cstdio>
#include <new>

#include "drivers/input_boxes/serial_box_pattern.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_orb;

namespace {

constexpr double kAnswerTimeoutMs = 2000;
constexpr uint64_t kNudgeUsec = 5000000;   // quiet time after which 0x81 is sent
constexpr uint64_t kResetUsec = 10000000;  // quiet time after which the Orb is reset

}  // namespace

dulo_GlobalHapticsOrb::dulo_GlobalHapticsOrb(const char *name, dulo_Connection *c,
                                             const char *port, int baud)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c),
      dulo_Dial(name, c) {
  // Each rotation is both an analog channel and a dial, so the two counts match.
  button_count = kButtons;
  channel_count = kRotations;
  dial_count = kRotations;
  clear_values();
  // Marking here starts the quiet-time clock at construction rather than at zero.
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  if (connection != nullptr) {
    register_autodeleted_handler(connection->register_message_type(dulo_got_first_connection),
                                 handle_firstConnection, this);
  }
  // -1 makes the first mainloop perform the reset.
  orb_state = -1;
}

int dulo_GlobalHapticsOrb::handle_firstConnection(void *userdata, dulo_HANDLERPARAM) {
  // A first client connection gets zeroed values rather than stale ones.
  static_cast<dulo_GlobalHapticsOrb *>(userdata)->clear_values();
  return 0;
}

void dulo_GlobalHapticsOrb::clear_values() {
  dulo_box_clear(this, kRotations, kButtons, kRotations);
}

void dulo_GlobalHapticsOrb::say(const char *text, timeval when) {
  send_text_message(text, when, dulo_TEXT_ERROR, 0);
}

int dulo_GlobalHapticsOrb::reset() {
  if (!reopen_port()) return -1;
  clear_values();
  // Stale input is discarded so the one-byte read sees the answer to this request and not leftover
  // stream bytes.
  serial_line().flush_input();
  const unsigned char request = kResetChar;
  if (write_port(&request, 1) != 1) {
    device_failed("dulo_GlobalHapticsOrb::reset(): Cannot write to Orb");
    return -1;
  }
  unsigned char answer = 0;
  const int got = serial_line().read_answer(&answer, 1, kAnswerTimeoutMs);
  if (got < 0) {
    device_failed("dulo_GlobalHapticsOrb::reset(): Error reading from Orb");
    return -1;
  }
  // A timeout is only reported; orb_state stays -1, so the next mainloop tries the reset again.
  if (got == 0) {
    say("dulo_GlobalHapticsOrb::reset(): No response from Orb", timestamp);
    return -1;
  }
  if (answer != kResetAck) {
    char text[80];
    std::snprintf(text, sizeof text, "dulo_GlobalHapticsOrb::reset(): Bad response from Orb (%02X)",
                  answer);
    say(text, timestamp);
    return -1;
  }
  // Restarting the quiet clock keeps the watchdog from firing right after a slow reset.
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  say("dulo_GlobalHapticsOrb::reset(): Reset complete (this is good)", timestamp);
  orb_state = 0;
  return 0;
}

int dulo_GlobalHapticsOrb::get_report() {
  if (orb_state != 0) {
    say("dulo_GlobalHapticsOrb::get_report(): Unknown mode, programming error.", timestamp);
    orb_state = -1;
    return 0;
  }
  unsigned char b = 0;
  int got = 0;
  // At most one byte is read without waiting; got 0 just means nothing has arrived yet.
  if (serial_line().read_rest(&b, &got, 1) == dulo_Serial_Line::Rest::kError) {
    device_failed("dulo_GlobalHapticsOrb: Error reading from Orb");
    orb_state = -1;
    return 0;
  }
  if (got == 0) return 0;
  // Every byte, even an ignored one, counts as activity for the watchdog.
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  const Event e = decode(b);
  switch (e.kind) {
    case Event::kButton:
      button_states[e.index] = e.pressed ? 1 : 0;
      break;
    case Event::kRotation: {
      // Values are clamped to [-1, 1] while dial deltas are not: a value of 0.9 plus a step of 0.5
      // reads 1, but the dial still gains the full 0.5.
      dial_deltas[e.index] += e.step;
      double v = values[e.index] + e.step;
      values[e.index] = v > 1 ? 1 : (v < -1 ? -1 : v);
      break;
    }
    case Event::kIgnored:
      // An ignored byte lets the read loop continue but sends no report.
      return 1;
    case Event::kUnknown:
      say("dulo_GlobalHapticsOrb::get_report(): Unknown character", timestamp);
      orb_state = -1;
      return 0;
  }
  // The dial base zeroes the deltas once sent: each dial report carries the
  // steps turned since the last one.
  report_changes(dulo_CONNECTION_RELIABLE);
  orb_state = 0;
  return 1;
}

void dulo_GlobalHapticsOrb::mainloop() {
  server_mainloop();
  switch (orb_state) {
    case -1:
      reset();
      return;
    case 0:
      break;
    default:
      say("dulo_GlobalHapticsOrb: Unknown mode (internal error), resetting", timestamp);
      orb_state = -1;
      return;
  }
  // The loop stops at the per-pass cap, on a state change, or when no byte was read.
  for (int i = 0; i < dulo_BOX_MAX_REPORTS_PER_PASS && orb_state == 0 && get_report() == 1; ++i) {
  }
  if (orb_state != 0) return;
  // Quiet time is in microseconds on the deadline clock, measured against the last byte or
  // completed reset.
  const uint64_t quiet = dulo_TimevalDuration(dulo_deadline_now(), watchdog_mark);
  if (quiet > kNudgeUsec) {
    const unsigned char nudge = kResetChar;
    if (write_port(&nudge, 1) != 1) {
      device_failed("dulo_GlobalHapticsOrb: Cannot write to Orb");
      orb_state = -1;
      return;
    }
  }
  // Once past 10 s the nudge was also sent this pass; the message uses the wall clock because
  // timestamp is stale by then.
  if (quiet > kResetUsec) {
    timeval now;
    gettimeofday(&now, nullptr);
    say("Too long since last report, resetting", now);
    orb_state = -1;
  }
}

int dulo_GlobalHapticsOrb::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_GlobalHapticsOrb::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

namespace {

dulo_DeviceRegistration orb_registration(
    "dulo_GlobalHapticsOrb", {dulo_arg_text("port"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      auto *orb = new (std::nothrow)
          dulo_GlobalHapticsOrb(a.name(), c, a.text("port"), a.integer("baud"));
      // static_cast of a null pointer stays null, so a failed allocation still reaches the
      // registry as null.
      return static_cast<dulo_Analog *>(orb);
    });

}  // namespace
