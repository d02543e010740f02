/*
 * Turns bytes from the wand's serial line into analog and button reports. Each pass of mainloop()
 * appends what has arrived to read_buffer and swallows the two-byte greeting while expect_id is
 * set. After that it skips bytes until one has the first-byte bit, then applies three-byte packets
 * and any fourth middle-button byte, removing consumed bytes with drop_front(). read_count and
 * packet_pos carry a partial packet between passes: packet_pos 3 means a packet was applied and
 * only its optional fourth byte is awaited. report_new_valuator_info() moves valuator_mark_, which
 * the centring timeout measures from.
 */
#include "drivers/input_boxes/wanda/wanda.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_wanda;

// Only the variable's presence is tested, once at static initialisation.
bool dulo_Wanda::dbug_wanda = std::getenv("DBUG_WANDA") != nullptr;

namespace {

// Compared below in microseconds: 0.2 × 1e6 gives 200000.
const double kReturnToCentreSecs = 0.2;

// Wall-clock seconds as a double, e.g. 12 s and 500000 µs give 12.5.
double seconds_now() {
  timeval now;
  gettimeofday(&now, nullptr);
  return now.tv_sec + now.tv_usec / 1e6;
}

}  // namespace

void print_bits(const unsigned char *bytes, int count) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    for (int bit = 7; bit >= 0; --bit) line += ((bytes[i] >> bit) & 1) ? "1 " : "0 ";
  }
  line += "\n";
  dulo_diagnostic("%s", line.c_str());
}

// The report-rate argument is dropped, and the line is opened with 7 data bits and no parity.
dulo_Wanda::dulo_Wanda(const char *name, dulo_Connection *c, const char *port, int baud, double)
    : dulo_Serial_Analog(name, c, port, baud, 7, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c) {
  button_count = 3;
  channel_count = 2;
  last_valuator_time = seconds_now();
  valuator_mark_ = dulo_deadline_now();
}

void dulo_Wanda::report_new_button_info() {
  if (dbug_wanda) {
    dulo_diagnostic("buttons = %d %d %d\n", button_states[0], button_states[1], button_states[2]);
  }
  gettimeofday(&(this->dulo_Button::report_time), nullptr);
  dulo_Button::report_changes();
}

void dulo_Wanda::report_new_valuator_info() {
  // Every joystick report restarts the quiet period before anything is sent, the centring one
  // included, and even when there is no connection.
  last_valuator_time = seconds_now();
  valuator_mark_ = dulo_deadline_now();
  if (dbug_wanda) dulo_diagnostic("vals = %lf %lf\n", values[0], values[1]);
  if (dulo_Analog::connection == nullptr) {
    dulo_diagnostic("Tracker Fastrak: No valid connection\n");
    return;
  }
  timeval now;
  gettimeofday(&now, nullptr);
  if (dulo_Analog::report(dulo_CONNECTION_LOW_LATENCY, now) != 0) {
    dulo_diagnostic("Tracker: cannot write message: tossing\n");
  }
}

// n is clipped to read_count; e.g. with 7 bytes held, n 4 leaves bytes 4..6 at the front with
// packet_pos 0, so the next packet is decoded afresh.
void dulo_Wanda::drop_front(int n) {
  if (n > read_count) n = read_count;
  std::memmove(read_buffer, read_buffer + n, static_cast<size_t>(read_count - n));
  read_count -= n;
  packet_pos = 0;
}

void dulo_Wanda::mainloop() {
  server_mainloop();
  if (!reopen_port()) return;
  const int before = read_count;
  int total = read_count;
  // total goes in as the held count, so new bytes land after them, and comes back as the new
  // total.
  const dulo_Serial_Line::Rest rest =
      serial_line().read_rest(read_buffer, &total, static_cast<int>(sizeof read_buffer));
  if (rest == dulo_Serial_Line::Rest::kError) {
    // Said once; what is held stays, and the line is reopened later.
    if (!read_error_said_) device_failed("dulo_Wanda: read failed");
    read_error_said_ = true;
    return;
  }
  read_error_said_ = false;
  const int got = total - before;

  // A single byte is kept until a second arrives; then everything held, matching or not, is
  // discarded.
  if (expect_id) {
    read_count = total;
    if (read_count < 2) return;
    if (read_count == 2) {
      if (read_buffer[0] == 'M' && read_buffer[1] == '3') {
        dulo_diagnostic("Read init message from wanda\n");
      } else {
        dulo_diagnostic("dulo_Wanda:  ERROR, expected 'M3' from wanda...\n");
      }
    } else {
      dulo_diagnostic("wanda huh?  expected 2 characters on opening (got %d)\n", read_count);
    }
    read_count = 0;
    expect_id = false;
    return;
  }

  if (dbug_wanda && got > 0) print_bits(read_buffer + before, got);
  read_count = total;

  // Only at packet_pos 0: at 3 the front is an applied packet whose awaited fourth byte lacks the
  // first-byte bit by design.
  while (packet_pos == 0 && read_count > 0 && !is_first_byte(read_buffer[0])) {
    dulo_diagnostic("synching wanda\n");
    drop_front(1);
  }

  const timeval now_mark = dulo_deadline_now();
  const double quiet = dulo_TimevalDurationSeconds(now_mark, valuator_mark_);
  // Checked before this pass's bytes are parsed, and only while off centre, so after centring it
  // stays quiet until a packet moves the joystick.
  if (dulo_TimevalDuration(now_mark, valuator_mark_) >
          static_cast<uint64_t>(kReturnToCentreSecs * 1e6) &&
      (values[0] != 0 || values[1] != 0)) {
    if (dbug_wanda) dulo_diagnostic("timeout:  %lf\n", quiet);
    values[0] = 0;
    values[1] = 0;
    report_new_valuator_info();
  }

  if (dbug_wanda && got > 0) dulo_diagnostic("\t(bytesread = %d)\n", read_count);

  // packet_pos 3 with read_count 3 ends the loop: the packet is applied and only a new byte can
  // continue it.
  while (read_count >= 3 && packet_pos < read_count) {
    bool buttons_changed = false;
    bool valuators_changed = false;
    if (packet_pos == 0) {
      const Packet p = decode_packet(read_buffer[0], read_buffer[1], read_buffer[2]);
      if (p.channel0 != values[0] || p.channel1 != values[1]) valuators_changed = true;
      values[0] = p.channel0;
      values[1] = p.channel1;
      if (button_states[0] != p.button0 || button_states[2] != p.button2) buttons_changed = true;
      button_states[0] = static_cast<unsigned char>(p.button0);
      button_states[2] = static_cast<unsigned char>(p.button2);
      packet_pos = 3;
    }
    // A fourth byte that has the first-byte bit is the next packet, not a middle-button byte.
    if (packet_pos == 3 && read_count > 3 && !is_first_byte(read_buffer[3])) {
      const int middle = decode_middle(read_buffer[3]);
      if (button_states[1] != middle) buttons_changed = true;
      button_states[1] = static_cast<unsigned char>(middle);
      packet_pos = 4;
    }
    if (buttons_changed) report_new_button_info();
    if (valuators_changed) report_new_valuator_info();
    if (packet_pos == 3) {
      if (read_count > 3) {
        drop_front(3);  // the next packet has begun
      } else {
        break;  // a fourth byte may still come
      }
    } else if (packet_pos == 4) {
      drop_front(4);
    }
  }
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration wanda_registration(
    "dulo_Wanda",
    // The report rate is taken and not used.
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_double("report_rate")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_Wanda *w = new (std::nothrow) dulo_Wanda(a.name(), c, a.text("port"), a.integer("baud"),
                                                    a.real("report_rate"));
      return static_cast<dulo_Analog *>(w);
    });

}  // namespace
