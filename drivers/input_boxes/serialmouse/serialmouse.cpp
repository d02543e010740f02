/*
 * Builds the serial-mouse button box and a mouse device that has no input source, and registers
 * both for configuration lines. The button box's constructor opens its line and sets `status` to 1
 * only when that succeeds. Each `mainloop` pass then calls `read`, which feeds waiting bytes one
 * at a time through the protocol decoder held in `decoder_`, copies a decoded packet's buttons
 * into `button_states`, and leaves `report_changes` to send them. The `last_*` fields mirror
 * `decoder_.last` after construction and after every read. `dulo_Mouse` only serves its
 * connection, and its report methods stamp both parts with `timestamp`.
 */
#include "drivers/input_boxes/serialmouse/serialmouse.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/diagnostics.h"
#include "foundation/serial_port.h"
#include "foundation/time_value.h"
#include "core/device_registry.h"

using namespace dulo_serialmouse;

namespace {

// Only the baud is set here; every other setting keeps its default.
dulo_Serial_Line::Settings line_settings(int baud) {
  dulo_Serial_Line::Settings s;
  s.baud = baud;
  return s;
}

}  // namespace

// `line_` is built before the body runs, so a null port gives it an empty path; the null check
// then returns with `status` still -1.
dulo_Button_SerialMouse::dulo_Button_SerialMouse(const char *name, dulo_Connection *c,
                                                 const char *port, int baud, dulo_MOUSETYPE type)
    : dulo_Button_Filter(name, c), line_(port != nullptr ? port : "", line_settings(baud)) {
  // Set first, so the failure text that `mainloop` sends from a box that never opened still
  // carries a time.
  gettimeofday(&report_time, nullptr);
  if (port == nullptr) {
    dulo_diagnostic("dulo_Button_SerialMouse: NULL port name\n");
    return;
  }
  // `snprintf` cuts a longer path to the 511 characters that fit and always ends it with a
  // terminator.
  std::snprintf(port_path, sizeof port_path, "%s", port);
  port_baud = baud;
  button_count = 3;
  // Returning here leaves `status` at -1, so `mainloop` sends its failure text once and never
  // reads.
  if (!line_.open()) {
    dulo_diagnostic("dulo_Button_SerialMouse: Cannot open serial port\n");
    return;
  }
  for (int i = 0; i < 3; ++i) {
    button_states[i] = 0;
    previous_button_states[i] = 0;
  }
  set_all_momentary();
  mouse_type = type;
  // For type 1 this remembers the middle button as pressed; the `last_*` copies below start from
  // the same values.
  decoder_ = initial_state(type);
  last_left = decoder_.last.left;
  last_middle = decoder_.last.middle;
  last_right = decoder_.last.right;
  // Set last, so a box only counts as running once its port is open and its decoder is ready.
  status = 1;
}

dulo_Button_SerialMouse::~dulo_Button_SerialMouse() = default;

void dulo_Button_SerialMouse::mainloop() {
  server_mainloop();
  // `server_mainloop` above still runs on every pass, but `failure_reported` limits the error text
  // to one per box.
  if (status == -1) {
    if (!failure_reported) {
      failure_reported = true;
      send_text_message("dulo_Button_SerialMouse failure!", report_time, dulo_TEXT_ERROR, 0);
    }
    return;
  }
  if (status == 1) {
    read();
    report_changes();
  }
}

void dulo_Button_SerialMouse::read() {
  if (status != 1) return;
  bool packet_seen = false;
  unsigned char byte = 0;
  // What has arrived now, byte by byte; a mouse that streams faster than the
  // loop runs cannot hold it (at most one read buffer's worth a pass).
  for (int n = 0; n < 4096; ++n) {
    // One byte per call; the 4096 bound caps the work of one pass when bytes keep arriving.
    const int got = dulo_read_available_characters(port_fd, &byte, 1);
    if (got < 0) {
      // A read error is said once; the mouse may come back.
      if (!error_said_) dulo_perror("dulo_Button_SerialMouse: read failed");
      error_said_ = true;
      break;
    }
    // Nothing waiting ends the pass.
    if (got == 0) break;
    // Cleared after a good byte, so a later read failure is reported again.
    error_said_ = false;
    // For an unknown type every byte returns this, so the line is printed once per byte read.
    if (decode_byte(mouse_type, byte, &decoder_, &packet_seen) == ByteResult::kUnknownType) {
      std::printf("dulo_Button_SerialMouse::read(): Unknown mouse type\n");
    }
  }
  // Only a pass that decoded a packet overwrites `button_states` and stamps `report_time`. A pass
  // of movement bytes alone leaves both unchanged.
  if (packet_seen) {
    gettimeofday(&report_time, nullptr);
    button_states[0] = static_cast<unsigned char>(decoder_.current.left);
    button_states[1] = static_cast<unsigned char>(decoder_.current.middle);
    button_states[2] = static_cast<unsigned char>(decoder_.current.right);
  }
  // Runs on every pass but copies `current` into `last` only after a packet. Type 1 compares the
  // next pass against that copy.
  end_pass(&decoder_, packet_seen);
  last_left = decoder_.last.left;
  last_middle = decoder_.last.middle;
  last_right = decoder_.last.right;
}

dulo_Mouse::dulo_Mouse(const char *name, dulo_Connection *c)
    : dulo_Analog(name, c), dulo_Button_Filter(name, c) {
  channel_count = 2;
  for (int i = 0; i < 2; ++i) {
    values[i] = 0;
    previous_values[i] = 0;
  }
  button_count = 3;
  for (int i = 0; i < 3; ++i) {
    button_states[i] = 0;
    previous_button_states[i] = 0;
  }
  gettimeofday(&timestamp, nullptr);
  dulo_diagnostic("dulo_Mouse::dulo_Mouse() Not implement on this architecture\n");
}

void dulo_Mouse::mainloop() {
  get_report();
  server_mainloop();
}

// Always returns 0 and never changes the values.
int dulo_Mouse::get_report() { return 0; }

// Both parts take `timestamp` before sending, so their reports carry one time. The result is -1 if
// either part fails.
int dulo_Mouse::report_changes(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  int result = dulo_Analog::report_changes(class_of_service, dulo_zero_time());
  if (dulo_Button_Filter::report_changes() != 0) result = -1;
  return result;
}

// Sends every analog value, while the buttons still go through `report_changes`.
int dulo_Mouse::report(dulo_uint32 class_of_service) {
  dulo_Analog::report_time = timestamp;
  dulo_Button::report_time = timestamp;
  int result = dulo_Analog::report(class_of_service, dulo_zero_time());
  if (dulo_Button_Filter::report_changes() != 0) result = -1;
  return result;
}

// ---- Configuration entries.

namespace {

dulo_DeviceRegistration serialmouse_registration(
    "dulo_Button_SerialMouse",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_int("type")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With `std::nothrow`, a failed allocation hands the registry a null pointer instead of
      // throwing.
      return new (std::nothrow) dulo_Button_SerialMouse(a.name(), c, a.text("port"),
                                                        a.integer("baud"), a.integer("type"));
    });

dulo_DeviceRegistration mouse_registration(
    "dulo_Mouse", {}, [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      dulo_Mouse *m = new (std::nothrow) dulo_Mouse(a.name(), c);
      // The cast selects the `dulo_Analog` base for the conversion to `dulo_BaseClass *`.
      return static_cast<dulo_Analog *>(m);
    });

}  // namespace
