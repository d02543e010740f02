/*
 * Drives the two-byte joystick box through a small state machine kept in `state`. mainloop calls
 * reset while the state is kStart or kResetFailed; reset spreads over passes: the first sends "r"
 * and sets deadlines, a later one reads the 16-byte answer as the channels' rest positions, sends
 * "j" and enters kWaitFirst. In the two wait states get_report assembles one pair at a time,
 * keeping a first byte in buffer[0] between passes, and parse decodes it into values and
 * button_states. report sends changed buttons and then all channels, and mainloop also resends the
 * full report when nothing went out for update_interval.
 */
#include "drivers/input_boxes/joystick/joystick.h"

#include <new>

#include "foundation/answer_wait.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_joystick;

namespace {

// Used both as the delay before the reset answer is read and, through dulo_answer_msecs, for the
// later limit up to which a short answer is still waited for.
const double kResetAnswerWaitMs = 1000;

}  // namespace

dulo_Joystick::dulo_Joystick(const char *name, dulo_Connection *c, const char *port, int baud,
                             double rate)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c) {
  button_count = kButtons;
  channel_count = kChannels;
  // For example, rate 10 gives 100000 microseconds. A rate of 0 or below leaves the all-ones
  // value, which mainloop treats as no periodic report.
  if (rate > 0) update_interval = static_cast<uint64_t>(1000000.0 / rate);
  // kStart makes the first mainloop pass call reset.
  state = kStart;
}

void dulo_Joystick::parse(int position, bool set_center) {
  // parse_pair writes the buttons only for a button pair, so copying the current states in first
  // keeps them unchanged when a channel pair arrives.
  unsigned char buttons[kButtons] = {button_states[0], button_states[1]};
  // The pair's own index byte chooses the channel, not `position`.
  parse_pair(buffer[position], buffer[position + 1], set_center, centers, values, buttons);
  button_states[0] = buttons[0];
  button_states[1] = buttons[1];
}

void dulo_Joystick::reset() {
  // answer_pending_ splits reset into two phases: send "r" now, read the answer on a later pass.
  if (!answer_pending_) {
    // On failure the state becomes kResetFailed, and the next mainloop pass tries again.
    if (!reopen_port()) {
      state = kResetFailed;
      return;
    }
    dulo_diagnostic("Going into dulo_Joystick::reset()\n");
    // Drops bytes still queued from an earlier stream so they are not taken as part of the answer.
    serial_line().flush_input();
    if (write_port("r") != 1) {
      dulo_diagnostic("dulo_Joystick::reset: write failed\n");
      device_failed("dulo_Joystick::reset: write failed");
      state = kResetFailed;
      return;
    }
    // The box needs a second to answer; other devices run meanwhile.
    answer_pending_ = true;
    // answer_count_ carries the bytes gathered so far from one pass to the next, so it starts at
    // zero for each new "r".
    answer_count_ = 0;
    const timeval now = dulo_deadline_now();
    answer_due_ = dulo_TimevalSum(now, dulo_MsecsTimeval(kResetAnswerWaitMs));
    answer_last_ = dulo_TimevalSum(now, dulo_MsecsTimeval(dulo_answer_msecs(kResetAnswerWaitMs)));
    return;
  }
  const timeval now = dulo_deadline_now();
  // Until the answer is due, the pass returns at once and other devices keep running.
  if (dulo_TimevalGreater(answer_due_, now)) return;
  if (serial_line().read_rest(buffer, &answer_count_, kResetAnswerLength) ==
      dulo_Serial_Line::Rest::kError) {
    answer_pending_ = false;
    device_failed("dulo_Joystick::reset: read failed");
    state = kResetFailed;
    return;
  }
  const int got = answer_count_;
  // A short answer is waited for until answer_last_. Only after that does the incomplete count
  // count as a failure.
  if (got != kResetAnswerLength && dulo_TimevalGreater(answer_last_, now)) return;
  answer_pending_ = false;
  if (got != kResetAnswerLength) {
    dulo_diagnostic(
        "dulo_Joystick::reset: got only %d char from joystick, should be 16, trying again\n", got);
    state = kResetFailed;
    return;
  }
  // Only the seven channel pairs at positions 0, 2, ..., 12 are parsed, each setting its rest
  // position. The button pair at bytes 14 and 15 is skipped.
  for (int i = 0; i < channel_count; ++i) parse(2 * i, true);
  // Set before "j" is written, so a failed write below overrides it with kResetFailed.
  state = kWaitFirst;
  if (write_port("j") != 1) {
    device_failed("dulo_Joystick::reset: write failed");
    state = kResetFailed;
  }
}

int dulo_Joystick::read_failed(const char *what) {
  // A line that cannot be read is a device failure: said once, the port
  // reopened by the next reset a second later.
  device_failed(what);
  state = kResetFailed;
  // Returns 0 so get_report's callers see no completed pair.
  return 0;
}

int dulo_Joystick::get_report() {
  if (state == kWaitFirst) {
    int got = 0;
    // Reads the first byte into buffer[0], where it stays if the second byte has not arrived yet.
    switch (serial_line().read_rest(buffer, &got, 1)) {
      case dulo_Serial_Line::Rest::kError:
        return read_failed("dulo_Joystick::get_report() 1st read failed");
      case dulo_Serial_Line::Rest::kShort:
        // Nothing has come: a lone second byte must not be paired with the
        // first byte of an earlier pair.
        return 0;
      case dulo_Serial_Line::Rest::kComplete:
        break;
    }
    // A byte with bit 7 set cannot start a pair. It is dropped, and the next pass looks for a
    // first byte again.
    if (!is_first_byte(buffer[0])) {
      dulo_diagnostic("dulo_Joystick::get_report(): Bad 1st byte (re-syncing)\n");
      return 0;
    }
    // From here on buffer[0] holds a valid first byte, even across passes.
    state = kWaitSecond;
  }
  int got = 0;
  unsigned char second = 0;
  // Reads into a local rather than buffer[1], so a first byte arriving here can replace buffer[0]
  // without mixing pairs.
  switch (serial_line().read_rest(&second, &got, 1)) {
    case dulo_Serial_Line::Rest::kError:
      return read_failed("dulo_Joystick::get_report() 2nd read failed");
    case dulo_Serial_Line::Rest::kShort:
      return 0;
    case dulo_Serial_Line::Rest::kComplete:
      break;
  }
  // Two first bytes in a row, such as 0x08 and then 0x13: the later one starts the pair, and the
  // earlier one is discarded.
  if (is_first_byte(second)) {
    buffer[0] = second;  // starts a new pair
    state = kWaitSecond;
    return 0;
  }
  buffer[1] = second;
  parse(0, false);
  state = kWaitFirst;
  return 1;
}

void dulo_Joystick::report(const timeval &time) {
  // Both bases carry their own report time, and both are stamped with the same moment.
  dulo_Analog::report_time = time;
  dulo_Button::report_time = time;
  // Recorded for every report, so steady pairs keep the periodic report from firing.
  last_report_ = time;
  // Button changes go out even when there is no connection for the analog report.
  dulo_Button::report_changes();
  if (dulo_Analog::connection == nullptr) {
    dulo_diagnostic("BRQ Joystick: No valid Connection\n");
    return;
  }
  if (dulo_Analog::report(dulo_CONNECTION_LOW_LATENCY, time) != 0) {
    dulo_diagnostic("BRQ Joystick: Cannot pack message, tossing\n");
  }
}

void dulo_Joystick::mainloop() {
  server_mainloop();
  switch (state) {
    case kStart:
    case kResetFailed:
      reset();
      return;
    case kWaitFirst:
    case kWaitSecond:
      break;
    // Any other state value skips both the reset and the reading.
    default:
      return;
  }
  timeval now;
  // A streaming box cannot hold the loop: at most a buffer's worth a pass.
  for (int i = 0; i < 2048 && (state == kWaitFirst || state == kWaitSecond) && get_report() == 1;
       ++i) {
    gettimeofday(&now, nullptr);
    report(now);
  }
  // get_report may have switched to kResetFailed, and then no periodic report is sent.
  if (state != kWaitFirst && state != kWaitSecond) return;
  // The report rate is the clients' rate: real time, not the deadline clock.
  gettimeofday(&now, nullptr);
  // The periodic report fires only when the time since the last report exceeds the interval. For
  // example, at rate 10 it fires once no report has gone out for 100 ms.
  if (update_interval != ~uint64_t(0) && dulo_TimevalDuration(now, last_report_) > update_interval) {
    report(now);
  }
}

// ---- Configuration entry.

namespace {

// Builds the driver from the configuration arguments port, baud and rate.
dulo_DeviceRegistration joystick_registration(
    "dulo_Joystick",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_double("rate")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With std::nothrow a failed allocation yields null, and null stays null through the cast.
      dulo_Joystick *j = new (std::nothrow) dulo_Joystick(a.name(), c, a.text("port"),
                                                          a.integer("baud"), a.real("rate"));
      // Goes through the dulo_Analog base to reach dulo_BaseClass.
      return static_cast<dulo_Analog *>(j);
    });

}  // namespace
