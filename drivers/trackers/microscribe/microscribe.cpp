/*
 * A two-button arm tracker object that is both a tracker and a button filter. State -1 means a
 * reset is pending, and states 0 and 1 mean running. mainloop serves the connection, then either
 * resets, which only moves to state 0 and stamps the time, or calls get_report. get_report sends
 * the button changes and the current tracker report on the low-latency class. No device I/O is
 * done here; ConvertOriToQuat turns three angles in degrees into the orientation quaternion.
 */
#include "drivers/trackers/microscribe/microscribe.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/diagnostics.h"
#include "core/device_registry.h"

namespace {

constexpr double kPi = 3.14159265359;  // the arm's own value

}  // namespace

dulo_3DMicroscribe::dulo_3DMicroscribe(const char *name, dulo_Connection *c, const char *port,
                                       long baud, float setting1, float setting2,
                                       float setting3, float setting4)
    : dulo_Tracker(name, c), dulo_Button_Filter(name, c), port_baud(baud) {
  button_count = 2;
  // Only the names COM1 to COM4 set port_number; any other port name leaves it untouched.
  if (port != nullptr && std::strlen(port) == 4 && std::strncmp(port, "COM", 3) == 0 &&
      port[3] >= '1' && port[3] <= '4') {
    port_number = port[3] - '0';
  }
  settings[0] = setting1;
  settings[1] = setting2;
  settings[2] = setting3;
  settings[3] = setting4;
  clear_values();
  gettimeofday(&(dulo_Tracker::report_time), nullptr);
  // Starting at -1 makes the first mainloop call reset.
  state = -1;
}

void dulo_3DMicroscribe::mainloop() {
  server_mainloop();
  switch (state) {
    case 0:
    case 1:
      get_report();  // one pass: it always returns 0
      break;
    case -1:
      reset();
      break;
    default:
      dulo_diagnostic("dulo_3DMicroscribe: Unknown mode (internal error)\n");
      break;
  }
}

void dulo_3DMicroscribe::reset() {
  state = 0;
  gettimeofday(&(dulo_Tracker::report_time), nullptr);
}

int dulo_3DMicroscribe::get_report() {
  report_changes(dulo_CONNECTION_LOW_LATENCY);
  return 0;
}

int dulo_3DMicroscribe::report_changes(dulo_uint32 class_of_service) {
  // Button reports use the tracker's timestamp, so both parts report the same time.
  dulo_Button::report_time = dulo_Tracker::report_time;
  dulo_Button_Filter::report_changes();
  if (connection == nullptr) {
    dulo_diagnostic("Tracker: No valid connection\n");
    return -1;
  }
  if (dulo_Tracker::send_report(class_of_service) != 0) {
    send_text_message("Tracker: cannot write message: tossing\n", dulo_Tracker::report_time,
                      dulo_TEXT_ERROR);
    return -1;
  }
  return 0;
}

// Sends only the button changes, stamped with the tracker's time; the class of service is ignored.
int dulo_3DMicroscribe::report(dulo_uint32) {
  dulo_Button::report_time = dulo_Tracker::report_time;
  return dulo_Button_Filter::report_changes();
}

void dulo_3DMicroscribe::ConvertOriToQuat(const float angles[3]) {
  // pi/360 converts degrees to radians and halves them in one step: 90 degrees gives about 0.785.
  const double half = kPi / 360.0;  // degrees to radians, halved
  const float a = static_cast<float>(std::cos(angles[0] * half));
  const float b = static_cast<float>(std::cos(angles[1] * half));
  const float c = static_cast<float>(std::cos(angles[2] * half));
  const float d = static_cast<float>(std::sin(angles[0] * half));
  const float e = static_cast<float>(std::sin(angles[1] * half));
  const float f = static_cast<float>(std::sin(angles[2] * half));
  float x = a * b * c - d * e * f;
  // Only the first component is clamped to [-1, 1].
  if (x > 1) x = 1;
  if (x < -1) x = -1;
  orientation[0] = x;
  orientation[1] = b * c * d + a * e * f;
  orientation[2] = a * c * e - b * d * f;
  orientation[3] = c * d * e + a * b * f;
}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration microscribe_registration(
    "dulo_3DMicroscribe",
    {dulo_arg_text("port"), dulo_arg_baud("baud"), dulo_arg_double("setting1"),
     dulo_arg_double("setting2"), dulo_arg_double("setting3"), dulo_arg_double("setting4")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With nothrow, a failed allocation gives null, which is cast and returned as is.
      dulo_3DMicroscribe *m = new (std::nothrow) dulo_3DMicroscribe(
          a.name(), c, a.text("port"), a.long_integer("baud"),
          static_cast<float>(a.real("setting1")), static_cast<float>(a.real("setting2")),
          static_cast<float>(a.real("setting3")), static_cast<float>(a.real("setting4")));
      // The object is two devices; the server keeps it as its tracker part.
      return static_cast<dulo_Tracker *>(m);
    });

}  // namespace
