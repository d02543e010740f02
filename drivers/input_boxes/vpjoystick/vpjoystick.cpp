#include "drivers/input_boxes/vpjoystick/vpjoystick.h"

#include <sys/time.h>

#include <new>

#include "foundation/diagnostics.h"
#include "core/device_registry.h"

using namespace dulo_vpjoystick;

namespace {

dulo_Serial_Line::Settings line_settings(int baud) {
  dulo_Serial_Line::Settings s;
  s.baud = baud;
  return s;
}

}  // namespace

dulo_VPJoystick::dulo_VPJoystick(const char *name, dulo_Connection *c, const char *port, int baud)
    : dulo_Button_Filter(name, c), line_(port != nullptr ? port : "", line_settings(baud)) {
  if (port == nullptr || !line_.open()) {
    dulo_diagnostic("dulo_VPJoystick: Cannot Open serial port\n");
  }
  gettimeofday(&report_time, nullptr);
  button_count = kButtons;
  for (int i = 0; i < kButtons; ++i) {
    button_masks[i] = kButtonMasks[i];
    button_states[i] = 0;
    previous_button_states[i] = 0;
  }
}

dulo_VPJoystick::~dulo_VPJoystick() = default;  // the line closes the port

void dulo_VPJoystick::mainloop() {
  server_mainloop();
  if (port_fd < 0) {
    if (!no_port_said_) dulo_diagnostic("dulo_VPJOystick::mainloop(): Bad serial port descriptor\n");
    no_port_said_ = true;
    return;
  }
  // Every packet that has arrived is handled; a stray byte before a sync
  // byte costs one pass, as the stick's own framing expects.
  for (int packets = 0; packets < 1024; ++packets) {
    if (status == 0) {
      buffer[0] = 0;
      int got = 0;
      if (line_.read_rest(buffer, &got, 1) != dulo_Serial_Line::Rest::kComplete) return;
      if (buffer[0] != kSync) return;
      gettimeofday(&report_time, nullptr);
      status = 1;
      buffer_count = 1;
    }
    if (status == 1) {
      // A failed read adds nothing; the packet goes on next pass.
      if (line_.read_rest(buffer, &buffer_count, kPacketLength) != dulo_Serial_Line::Rest::kComplete) {
        return;
      }
      status = 2;
    }
    decode_packet(buffer, button_states);
    dulo_Button::report_changes();
    status = 0;
  }
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration vpjoystick_registration(
    "dulo_VPJoystick", {dulo_arg_text("port"), dulo_arg_baud("baud")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new (std::nothrow) dulo_VPJoystick(a.name(), c, a.text("port"), a.integer("baud"));
    });

}  // namespace
