/*
 * Drives the button and dial box over a serial line. The constructor opens the port and resets the
 * box, and each mainloop pass hands at most one event byte to get_report, which turns it into
 * button, dial and analog reports. reset flushes input, sends the reset byte twice, waits for the
 * echo, sends the enable commands, clears the stored state and ends by writing the lamp pattern.
 * send_light_command calls back into reset on a failed write unless in_reset_ shows a reset is
 * already running. port_ready reopens a closed line without blocking and resets the box once it
 * opens, with open_said_ keeping the "not open" message to a single print.
 */
#include "drivers/input_boxes/sgibox/sgibox.h"

#include <poll.h>
#include <sys/time.h>

#include <cstdio>
#include <new>
#include <string>

#include "foundation/answer_wait.h"
#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_sgibox;

namespace {

// Sleep before the reset answer is read, and the base of that answer's deadline.
const double kResetAnswerWaitMs = 1000;
// How long get_report waits for the two position bytes that follow a knob byte.
const double kKnobWindowMs = 10;
// Pause between bytes in write_command.
const int kByteGapMs = 1;

dulo_Serial_Line::Settings line_settings() {
  dulo_Serial_Line::Settings s;
  s.baud = 9600;
  return s;
}

}  // namespace

dulo_raw_SGIBox::dulo_raw_SGIBox(const char *name, dulo_Connection *c, const char *port)
    : dulo_Analog(name, c),
      dulo_Dial(name, c),
      dulo_Button_Filter(name, c),
      line_(port != nullptr ? port : "", line_settings()) {
  channel_count = kKnobs;
  dial_count = kKnobs;
  button_count = kButtons;
  // A null port leaves line_ with an empty path. open_said_ is set because the error is printed
  // here, so port_ready will not print a second "not open" message for the same failure.
  if (port == nullptr || !line_.open()) {
    dulo_perror((std::string("dulo_raw_SGIBox: error opening serial port: ") +
                 (port != nullptr ? port : "(none)"))
                    .c_str());
    open_said_ = true;
  } else {
    reset();
  }
  // Registered with or without a port: one that appears later works alike.
  if (dulo_Analog::connection != nullptr) {
    // On the first client connection the box is reset again. Toggle alerts are answered with the
    // lamp pattern.
    const dulo_int32 first = dulo_Analog::connection->register_message_type(dulo_got_first_connection);
    register_autodeleted_handler(first, sgibox_raw_con_cb, this);
    if (alert_message_type >= 0) {
      register_autodeleted_handler(alert_message_type, sgibox_raw_alert_handler, this);
    }
  }
  // Turns on the filter's alerts, which the alert handler registered above answers by writing the
  // lamps.
  set_alerts(1);
}

dulo_raw_SGIBox::~dulo_raw_SGIBox() = default;  // the line closes the port

int dulo_raw_SGIBox::sgibox_raw_con_cb(void *userdata, dulo_HANDLERPARAM) {
  std::printf("dulo_raw_SGIBox::Get first new connection, reset the box\n");
  std::fflush(stdout);
  static_cast<dulo_raw_SGIBox *>(userdata)->reset();
  return 0;
}

int dulo_raw_SGIBox::sgibox_raw_alert_handler(void *userdata, dulo_HANDLERPARAM) {
  static_cast<dulo_raw_SGIBox *>(userdata)->send_light_command();
  return 0;
}

// Returns 0 only when all `length` bytes were written. A closed line gives -1 without using
// port_fd.
int dulo_raw_SGIBox::write_command(const uint8_t *bytes, size_t length) {
  if (!line_.is_open()) return -1;
  return dulo_write_slowly(port_fd, bytes, length, kByteGapMs) == static_cast<int>(length) ? 0 : -1;
}

// All three bases get the same time, so the button, dial and analog reports of one event agree.
void dulo_raw_SGIBox::stamp_now() {
  timeval now;
  gettimeofday(&now, nullptr);
  dulo_Analog::report_time = now;
  dulo_Dial::report_time = now;
  dulo_Button::report_time = now;
}

// Each button whose mode is toggled on lights its lamp. For example, buttons 0 and 9 on give 0x75
// 0x01 0x02 0x00 0x00.
int dulo_raw_SGIBox::send_light_command() {
  bool lit[kButtons];
  for (int i = 0; i < kButtons; ++i) lit[i] = button_mode(i) == dulo_BUTTON_TOGGLE_ON;
  const auto pattern = lamp_pattern(lit);
  if (write_command(pattern.data(), pattern.size()) != 0) {
    dulo_perror("Could not write light control message");
    // Not from inside a reset, which has its own bounded retries.
    if (!in_reset_) reset();
    return -1;
  }
  return 0;
}

// Each attempt blocks for about kResetAnswerWaitMs. A failed flush, write or read, or failed
// enable commands, end the loop at once. Only a lamp pattern that fails to go out leads to another
// attempt.
int dulo_raw_SGIBox::reset() {
  if (!line_.is_open()) return -1;
  in_reset_ = true;
  int result = -1;
  for (int attempt = 0; attempt < kLampTries; ++attempt) {
    // Drops stale event bytes so that what is read below is the echo of the reset.
    if (dulo_flush_input_buffer(port_fd) != 0) {
      dulo_perror("dulo_raw_SGIBox::reset(): Can't flush incoming buffer");
      break;
    }
    const uint8_t r = kReset;
    if (dulo_write_characters(port_fd, &r, 1) != 1 || dulo_write_characters(port_fd, &r, 1) != 1) {
      dulo_perror("dulo_raw_SGIBox::reset(): Can't write reset command");
      break;
    }
    // The box answers within the second. Under a test's scale the answer
    // window keeps its real-time floor: what is missing after the short
    // sleep is waited for until then.
    const timeval last =
        dulo_TimevalSum(dulo_deadline_now(), dulo_MsecsTimeval(dulo_answer_msecs(kResetAnswerWaitMs)));
    dulo_SleepMsecs(kResetAnswerWaitMs);
    uint8_t answer[2] = {};
    int got = 0;
    for (;;) {
      // Asks only for the bytes still missing. A negative count is stored in got so the check
      // below reports it.
      const int n = dulo_read_available_characters(port_fd, answer + got, 2 - static_cast<size_t>(got));
      if (n < 0) {
        got = n;
        break;
      }
      got += n;
      // Stops once two bytes are in or the deadline has passed. Between reads, poll waits up to 1
      // ms for more input.
      if (got == 2 || !dulo_TimevalGreater(last, dulo_deadline_now())) break;
      pollfd p = {port_fd, POLLIN, 0};
      ::poll(&p, 1, 1);
    }
    // Zero bytes means no answer before the deadline.
    if (got <= 0) {
      dulo_perror("dulo_raw_SGIBox::reset(): Can't read or no data from serial port");
      break;
    }
    // A wrong answer byte is only reported; the reset goes on.
    for (int i = 0; i < got; ++i) {
      if (answer[i] != kReset) {
        dulo_diagnostic(
            "dulo_raw_SGIBox::reset(): Bad response to reset command : %02x- please restart "
            "sgiBox dulo server\n",
            answer[i]);
      }
    }
    bool ok = true;
    if (write_command(kEnableDials, sizeof kEnableDials) != 0) {
      dulo_perror("dulo_raw_SGIBox::reset(): Can't enable dials");
      ok = false;
    }
    // Buttons are enabled and activated twice. The emulator therefore counts five enable commands
    // per reset.
    for (int twice = 0; ok && twice < 2; ++twice) {
      if (write_command(kEnableButtons, sizeof kEnableButtons) != 0) {
        dulo_perror("dulo_raw_SGIBox::reset(): Can't enable buttons");
        ok = false;
      } else if (write_command(kActivateButtons, sizeof kActivateButtons) != 0) {
        dulo_perror("dulo_raw_SGIBox::reset(): Can't activate buttons");
        ok = false;
      }
    }
    if (!ok) break;
    // Knob state is cleared along with the box, so the first knob event is measured from centre 0.
    // Position 100 then gives value 0.25 and delta 0.5.
    for (int i = 0; i < kKnobs; ++i) {
      values[i] = 0;
      previous_values[i] = 0;
      dial_deltas[i] = 0;
      dial_center[i] = 0;
      dial_last_position[i] = 0;
    }
    for (int i = 0; i < kButtons; ++i) {
      button_states[i] = 0;
      previous_button_states[i] = 0;
    }
    // in_reset_ is set, so a failed write here cannot recurse into reset.
    if (send_light_command() == 0) {
      result = 0;
      break;
    }
    // The lamp pattern did not go out: start over, a few times at most.
  }
  if (result != 0 && line_.is_open()) {
    dulo_diagnostic("dulo_raw_SGIBox::reset(): box not reset\n");
  }
  // The loop exits only by break, so this always clears the flag.
  in_reset_ = false;
  return result;
}

// Returns true at once when the line is open; otherwise makes one reopen attempt and does not
// wait.
bool dulo_raw_SGIBox::port_ready() {
  if (line_.is_open()) return true;
  const bool was_said = open_said_;
  if (!line_.reopen()) {
    if (!was_said) {
      dulo_diagnostic("dulo_raw_SGIBox: serial port %s not open; trying again each second\n",
                      line_.path().c_str());
    }
    open_said_ = true;
    return false;
  }
  // Cleared so that a later loss of the port is reported again.
  open_said_ = false;
  reset();
  // The reset may have lost the line again.
  return line_.is_open();
}

void dulo_raw_SGIBox::mainloop() {
  server_mainloop();
  get_report();
}

void dulo_raw_SGIBox::get_report() {
  if (!port_ready()) return;
  uint8_t byte = 0;
  const int got = dulo_read_available_characters(port_fd, &byte, 1);
  // Nothing available: returns without blocking.
  if (got == 0) return;
  if (got < 0) {
    dulo_perror("dulo_raw_SGIBox: read failed");
    line_.fail();  // reopened a second later, then reset
    return;
  }
  // Stamped before decoding, so reports carry the time this byte was read.
  stamp_now();
  if (byte == kReset) {
    dulo_diagnostic(
        "dulo_raw_SGIBOX::get_report(): Got reset response when we didn't expect it - "
        "reseting...\n");
    reset();
    return;
  }
  int button = 0;
  int pressed = 0;
  // Every byte from 0xC0 to 0xFF falls in one of the press or release banks.
  if (byte >= 0xC0 && decode_button(byte, &button, &pressed)) {
    button_states[button] = static_cast<unsigned char>(pressed);
  }
  dulo_Button_Filter::report_changes();
  if (is_knob(byte)) {
    const int k = byte - 0x30;
    uint8_t pos[2] = {};
    if (line_.read_answer(pos, 2, kKnobWindowMs) != 2) {
      dulo_diagnostic(
          "dulo_raw_SGIBOX: starting getting a dial command from box, but message wasn't "
          "completed -reseting ...\n");
      reset();
      return;
    }
    Knob knob{dial_center[k], dial_last_position[k]};
    // Big-endian and signed: 0xFF 0xFE gives -2.
    const auto position = static_cast<int16_t>(static_cast<uint16_t>((pos[0] << 8) | pos[1]));
    double value = 0;
    double delta = 0;
    // Works on a copy that is written back. Position 350 with centre 0 gives value 0.5 and drags
    // the centre to 150.
    knob_event(&knob, position, &value, &delta);
    dial_center[k] = knob.center;
    dial_last_position[k] = knob.last_position;
    values[k] = value;
    dial_deltas[k] = delta;
    dulo_Analog::report_changes(dulo_CONNECTION_LOW_LATENCY, dulo_zero_time());
    dulo_Dial::report_changes();
    return;
  }
  // Reached only by bytes that are neither a reset answer nor a knob byte. Button bytes are 0xC0
  // and above, so only lower bytes count as unknown.
  if (byte < 0xC0) {
    dulo_diagnostic("dulo_raw_SGIBOX: unrecognized command from sgiBox - reseting...\n");
    reset();
  }
}

// ---- Configuration entry.

namespace {

// Takes the name and port from the configuration line. A failed nothrow new gives null, which the
// cast passes on.
dulo_DeviceRegistration sgibox_registration(
    "dulo_raw_SGIBox", {dulo_arg_text("port")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_raw_SGIBox *b = new (std::nothrow) dulo_raw_SGIBox(a.name(), c, a.text("port"));
      return static_cast<dulo_Analog *>(b);
    });

}  // namespace
