/*
 * Drives the inertia mouse on a serial line using the shared serial-box helpers. mainloop serves
 * the connection and then gives the box loop one turn under kLoopStyle. get_report reads one
 * record whose length follows from its first byte and checks the trailing newline. It then decodes
 * buttons or sensor fields, reports the changes, and puts the state back to syncing with an empty
 * buffer for the next record. decode_data feeds channels 0...3 through their filters, gated by
 * button 0's last state, and copies channels 4 and 5 unchanged.
 */
#include "drivers/input_boxes/inertiamouse/inertiamouse.h"

#include <new>

#include "foundation/diagnostics.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_inertia;

namespace {

// The mouse is quiet while it lies still: no watchdog.
const dulo_Box_Loop_Style kLoopStyle = {"dulo_inertiamouse", "inertiamouse", 0};

}  // namespace

dulo_inertiamouse::dulo_inertiamouse(const char *name, dulo_Connection *c, const char *port, int baud)
    : dulo_Serial_Analog(name, c, port, baud, 8, dulo_SER_PARITY_NONE, false),
      dulo_Button_Filter(name, c) {
  button_count = kButtons;
  channel_count = kChannels;
  dulo_box_begin(this);
}

dulo_inertiamouse *dulo_inertiamouse::create(const char *name, dulo_Connection *c, const char *port,
                                             int baud) {
  // nothrow new yields null instead of throwing when allocation fails.
  return new (std::nothrow) dulo_inertiamouse(name, c, port, baud);
}

void dulo_inertiamouse::mainloop() {
  server_mainloop();
  // Serves the connection first, then gives the box loop its turn.
  dulo_box_loop_turn(this, kLoopStyle);
}

void dulo_inertiamouse::clear_values() {
  dulo_box_clear(this, kChannels, kButtons);
}

int dulo_inertiamouse::reset() {
  // A port that cannot be reopened returns -1 and leaves the state and buffer untouched.
  if (!reopen_port()) return -1;
  clear_values();
  // Input that arrived before the reset is flushed, and nothing is sent to the mouse.
  serial_line().flush_input();
  mouse_state = dulo_BOX_SYNCING;
  buffer_count = 0;
  // Stamps timestamp and watchdog_mark with the reset time.
  dulo_box_mark_time(&timestamp, &watchdog_mark);
  return 0;
}

void dulo_inertiamouse::text_error(const char *text) {
  send_text_message(text, timestamp, dulo_TEXT_ERROR, 0);
  // Pushes the message out at once, but only when a connection exists and is connected.
  if (dulo_Analog::connection != nullptr && dulo_Analog::connection->connected()) {
    dulo_Analog::connection->flush_outgoing();
  }
}

int dulo_inertiamouse::get_report() {
  // Maps a record's first byte to its full length: 'D' gives 26 and 'B' gives 4. Any other byte
  // sets resetting, empties the buffer and returns 0.
  const auto length_of = [this](unsigned char first) {
    if (first == 'D') return kDataLength;
    if (first == 'B') return kButtonLength;
    dulo_diagnostic("dulo_inertiamouse: Unknown command (%c), resetting\n", first);
    mouse_state = dulo_BOX_RESETTING;
    buffer_count = 0;
    return 0;
  };
  switch (dulo_box_read_record(this, length_of)) {
    case dulo_Serial_Line::Rest::kError:
      // The bytes of the record so far stay; the count is not touched.
      text_error("dulo_inertiamouse: Error reading");
      device_failed("dulo_inertiamouse: Error reading");
      mouse_state = dulo_BOX_RESETTING;
      return 0;
    case dulo_Serial_Line::Rest::kShort:
      return 0;
    case dulo_Serial_Line::Rest::kComplete:
      break;
  }
  // The last byte of the record must be a newline; otherwise the record is dropped and reading
  // starts over from the next byte.
  if (buffer[expected_length - 1] != '\n') {
    mouse_state = dulo_BOX_SYNCING;
    buffer_count = 0;
    text_error("dulo_inertiamouse: No newline in record");
    return 0;
  }
  if (buffer[0] == 'B') {
    // Bit 0 of the second byte is button 0 and bit 1 is button 1; the third byte is ignored.
    button_states[0] = buffer[1] & 1;
    button_states[1] = (buffer[1] >> 1) & 1;
  } else if (decode_data() != 0) {
    mouse_state = dulo_BOX_SYNCING;
    buffer_count = 0;
    text_error("dulo_inertiamouse: Too-large channel value");
    return 0;
  }
  // Only a complete, valid record is reported, and only that path returns 1.
  report_changes(dulo_CONNECTION_LOW_LATENCY);
  mouse_state = dulo_BOX_SYNCING;
  buffer_count = 0;
  return 1;
}

int dulo_inertiamouse::decode_data() {
  for (int k = 0; k < kFields; ++k) {
    // Field k starts at byte 1 + 4k, after the 'D'.
    const Field f = decode_field(buffer + 1 + 4 * k);
    if (f.channel >= kChannels) return -1;
    const double x = field_input(f.raw);
    if (f.channel >= kFiltered) {
      // Passed through; the record's remaining fields are decoded too.
      values[f.channel] = x;
      continue;
    }
    // Button 0's state from the last 'B' record decides whether the channel moves. While it is up,
    // filter_step returns 0 but still advances the filter.
    values[f.channel] =
        filter_step(&filters[f.channel], &velocity[f.channel], x, button_states[0] != 0);
  }
  return 0;
}

int dulo_inertiamouse::report_changes(dulo_uint32 class_of_service) {
  return dulo_box_report_changes(this, class_of_service);
}

int dulo_inertiamouse::report(dulo_uint32 class_of_service) {
  return dulo_box_report_all(this, class_of_service);
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration inertiamouse_registration(
    "dulo_inertiamouse", {dulo_arg_text("port"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // A null result from create stays null through the cast.
      dulo_inertiamouse *m = dulo_inertiamouse::create(a.name(), c, a.text("port"), a.integer("baud"));
      return static_cast<dulo_Analog *>(m);
    });

}  // namespace
