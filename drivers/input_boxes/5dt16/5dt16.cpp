/*
 * Drives the 16-sensor glove through a two-state loop. While glove_state is -1, mainloop() calls
 * reset(); while it is 1, mainloop() calls get_report(). A reading glove that stays silent past
 * the watchdog drops back to -1. reset() reopens the port, hunts for '<' followed by 'I', reads
 * the information bytes and announces them as text. get_report() gathers 36-byte packets in
 * buffer, decodes and reports data packets, and realigns past anything else, with timestamp and
 * watchdog_mark marking the first bytes of the packet under way. The button server turns another
 * analog device's channels into sixteen thresholded buttons.
 */
#include "drivers/input_boxes/5dt16/5dt16.h"

#include <cstdio>
#include <new>
#include <string>

#include "drivers/input_boxes/serial_box_pattern.h"
#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_fivedt16;

namespace {

// A glove silent for 2 s while reading is reset; the loop's messages go
// to the clients as text.
const dulo_Box_Loop_Style kLoopStyle = {"dulo_5dt16", "5dt16", 2000000, dulo_BOX_SAY_IN_TEXT,
                                        "dulo_5dt16::mainloop: "};
// The pause after each empty read while hunting for "<I", and once more before the information
// bytes are read.
constexpr int kPollMs = 100;

}  // namespace

dulo_5dt16::dulo_5dt16(const char *name, dulo_Connection *c, const char *port, int baud)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false) {
  channel_count = num_channels;
  // Both clocks start here; reset() stamps them again before reading begins, so the time spent
  // resetting never counts as silence.
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  clear_values();
  // The first mainloop pass therefore runs reset() before any packet is read.
  glove_state = -1;
}

void dulo_5dt16::say(const char *text, int severity) {
  send_text_message(text, timestamp, severity, 0);
  // Each message is flushed at once rather than on the next server pass; with no connected client
  // there is nothing to flush.
  if (connection != nullptr && connection->connected()) connection->flush_outgoing();
}

void dulo_5dt16::clear_values() {
  dulo_box_clear(this, num_channels);
}

int dulo_5dt16::reset() {
  if (!reopen_port()) return -1;
  // The whole reset, the information bytes included, ends when the
  // deadline clock's second is more than 2 past the one it began in.
  const long start_second = dulo_deadline_now().tv_sec;
  // This is whole-second arithmetic. Starting at 10.9 s, the deadline passes when tv_sec reaches
  // 13, after 2.1 s; starting at 10.0 s, it passes after 3 s. This gives the 2-3 s window.
  const auto expired = [start_second] { return dulo_deadline_now().tv_sec > start_second + 2; };
  const auto timeout = [] {
    dulo_diagnostic("dulo_5dt16::reset(): Timeout during reset\n");
    return -1;
  };
  // True only when the previous byte was '<', so the two bytes must be adjacent: "<xI" does not
  // match, but "<<I" does.
  bool after_lt = false;
  for (;;) {
    unsigned char b = 0;
    int got = 0;
    if (serial_line().read_rest(&b, &got, 1) == dulo_Serial_Line::Rest::kError) {
      device_failed("dulo_5dt16: Error reading from the glove");
      return -1;
    }
    // The deadline is checked after every byte or sleep, so a glove sending only noise, or a lone
    // '<', still times out.
    if (got == 0) {
      dulo_SleepMsecs(kPollMs);
    } else if (after_lt && b == 'I') {
      break;
    } else {
      after_lt = b == '<';
    }
    if (expired()) return timeout();
  }
  dulo_SleepMsecs(kPollMs);
  unsigned char info[kInfoLength] = {};
  timeval now = dulo_deadline_now();
  // This is the time left until start_second + 3. Starting at 10 s, with now at 11.4 s: (13 - 11)
  // * 1000 - 400 = 1600 ms. A negative remainder becomes 0.
  const double left_ms = (start_second + 3 - now.tv_sec) * 1000.0 - now.tv_usec / 1000.0;
  const int got = serial_line().read_answer(info, kInfoLength, left_ms > 0 ? left_ms : 0);
  if (got < 0) {
    device_failed("dulo_5dt16: Error reading from the glove");
    return -1;
  }
  // Fewer than five bytes is not a failure: the glove still goes to reading, only without the
  // notices.
  if (got == kInfoLength) {
    const Info i = decode_info(info);
    char text[64];
    // The 0 is literal, so major 1 and minor 3 print "Hardware Version 1.03".
    std::snprintf(text, sizeof text, "Hardware Version %i.0%i", i.major, i.minor);
    say(text, dulo_TEXT_WARNING);
    say(i.right ? "A right glove is ready" : "A left glove is ready", dulo_TEXT_WARNING);
    say(i.wired ? "no wireless glove" : "wireless glove", dulo_TEXT_WARNING);
  }
  glove_state = 1;
  // Reading starts from an empty buffer, and the watchdog is stamped afresh.
  buffer_count = 0;
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

void dulo_5dt16::get_report() {
  // Bytes already held carry over between passes; read_rest only tops buffer up toward 36 bytes.
  expected_length = kPacketLength;
  const int before = buffer_count;
  const dulo_Serial_Line::Rest r = serial_line().read_rest(buffer, &buffer_count, expected_length);
  if (r == dulo_Serial_Line::Rest::kError) {
    say("Error reading the glove", dulo_TEXT_ERROR);
    device_failed("dulo_5dt16: Error reading the glove");
    glove_state = -1;
    return;
  }
  // Stamped only when the first bytes of a new packet arrive into an empty buffer, so a packet
  // that trickles in is timed from its start.
  if (before == 0 && buffer_count > 0) dulo_box_mark_time(&timestamp, &watchdog_mark);
  // An incomplete packet waits for the next pass.
  if (r == dulo_Serial_Line::Rest::kShort) return;
  if (is_data_packet(buffer)) {
    decode_sensors(buffer, values);
    report_changes(dulo_CONNECTION_LOW_LATENCY);
    buffer_count = 0;
    return;
  }
  // A full buffer that does not begin "<D" is taken to start with a 7-byte information packet.
  // realign keeps the 29 bytes after it, and the next read completes the data packet behind it.
  say("Unexpected first character in report, probably info packet (recovering)", dulo_TEXT_NORMAL);
  buffer_count = realign(buffer);
}

void dulo_5dt16::mainloop() {
  server_mainloop();
  switch (glove_state) {
    case 1:
      get_report();
      // A read error has already set the state to -1, so the watchdog is consulted only while
      // still reading.
      if (glove_state == 1 &&
          dulo_box_watchdog_fired(this, kLoopStyle, timestamp, watchdog_mark)) {
        glove_state = -1;
      }
      break;
    case -1:
      // The state stays -1, so the next pass tries the reset again.
      if (reset() == -1) say("dulo_Analog_5dt: Cannot reset the glove!", dulo_TEXT_ERROR);
      break;
    default:
      dulo_box_unknown_state(this, kLoopStyle, timestamp);
      break;
  }
}

int dulo_5dt16::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_5dt16::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

// ---- The button server.

dulo_Button_5DT_Server::dulo_Button_5DT_Server(const char *name, const char *analog_name,
                                               dulo_Connection *c, const double t[16])
    : dulo_Button_Filter(name, c), analog_(new dulo_Analog_Remote(analog_name, c)) {
  // t[0] to t[15] become the thresholds of buttons 0 to 15.
  for (int i = 0; i < 16; ++i) thresholds[i] = t[i];
  button_count = 16;
  analog_->register_change_handler(this, handle_analog_update);
}

dulo_Button_5DT_Server::~dulo_Button_5DT_Server() {
  // This runs before the unique_ptr member releases the remote, so the handler is gone before
  // analog_ is destroyed.
  analog_->unregister_change_handler(this, handle_analog_update);
}

void dulo_Button_5DT_Server::handle_analog_update(void *userdata, const _dulo_ANALOGCB info) {
  auto *self = static_cast<dulo_Button_5DT_Server *>(userdata);
  for (int i = 0; i < 16; ++i) {
    // A channel the report does not carry counts as released.
    const double v = i < info.channel_count ? info.values[i] : 0;
    self->button_states[i] = self->thresholds[i] < v ? 1 : 0;
  }
}

// analog_->mainloop() delivers pending analog reports through handle_analog_update. Only then does
// report_changes compare button_states with what was last sent, stamped with this pass.
void dulo_Button_5DT_Server::mainloop() {
  server_mainloop();
  analog_->mainloop();
  gettimeofday(&report_time, nullptr);
  dulo_Button_Filter::report_changes();
}

namespace {

dulo_DeviceRegistration glove16_registration(
    "dulo_5dt16", {dulo_arg_text("port"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // A failed allocation yields nullptr instead of throwing.
      return new (std::nothrow) dulo_5dt16(a.name(), c, a.text("port"), a.integer("baud"));
    });

dulo_DeviceRegistration button_server_registration(
    "dulo_Button_5DT_Server",
    {dulo_arg_text("analog_device"), dulo_arg_double("t0"), dulo_arg_double("t1"),
     dulo_arg_double("t2"), dulo_arg_double("t3"), dulo_arg_double("t4"), dulo_arg_double("t5"),
     dulo_arg_double("t6"), dulo_arg_double("t7"), dulo_arg_double("t8"), dulo_arg_double("t9"),
     dulo_arg_double("t10"), dulo_arg_double("t11"), dulo_arg_double("t12"),
     dulo_arg_double("t13"), dulo_arg_double("t14"), dulo_arg_double("t15")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      double t[16];
      // Builds the argument names "t0" to "t15".
      for (int i = 0; i < 16; ++i) t[i] = a.real(("t" + std::to_string(i)).c_str());
      return new (std::nothrow) dulo_Button_5DT_Server(a.name(), a.text("analog_device"), c, t);
    });

}  // namespace
