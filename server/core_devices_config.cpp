// Configuration entries of the software devices that need no hardware: the
// core's test servers and the analog example server. Each line of
// docs/configuration.md under "Software devices" matches one entry here.
#include "core/analog.h"
#include "core/button.h"
#include "core/device_registry.h"
#include "core/dial.h"
#include "core/text.h"
#include "core/tracker.h"
#include "server/analog_example_server.h"

namespace {

// Each registration is a static object in an anonymous namespace, so it registers when the library
// loads. The capture-less lambdas convert to the dulo_DeviceFactory function pointer. sensors must
// be from 1 to dulo_TRACKER_MAX_SENSORS, while the button, dial and analog counts below may be 0.
dulo_DeviceRegistration tracker_null(
    "dulo_Tracker_NULL",
    {dulo_arg_int("sensors", 1, dulo_TRACKER_MAX_SENSORS), dulo_arg_double("rate")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // The factory reads its values without checks, because binding has already refused word
      // counts, forms and ranges that the registration does not allow.
      return new dulo_Tracker_NULL(a.name(), c, a.integer("sensors"), a.real("rate"));
    });

dulo_DeviceRegistration button_example_server(
    "dulo_Button_Example_Server",
    {dulo_arg_int("buttons", 0, dulo_MAX_BUTTONS), dulo_arg_double("rate")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new dulo_Button_Example_Server(a.name(), c, a.integer("buttons"), a.real("rate"));
    });

dulo_DeviceRegistration dial_example_server(
    "dulo_Dial_Example_Server",
    {dulo_arg_int("dials", 0, dulo_MAX_DIALS), dulo_arg_double("spin_rate"),
     dulo_arg_double("update_rate")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new dulo_Dial_Example_Server(a.name(), c, a.integer("dials"), a.real("spin_rate"),
                                          a.real("update_rate"));
    });

// Unlike the example servers, this one takes only a channel count and no rate.
dulo_DeviceRegistration analog_server(
    "dulo_Analog_Server", {dulo_arg_int("channels", 0, dulo_MAX_ANALOG_CHANNELS)},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new dulo_Analog_Server(a.name(), c, a.integer("channels"));
    });

dulo_DeviceRegistration analog_example_server(
    "dulo_Analog_Example_Server",
    {dulo_arg_int("channels", 0, dulo_MAX_ANALOG_CHANNELS), dulo_arg_double("rate")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new dulo_Analog_Example_Server(a.name(), c, a.integer("channels"), a.real("rate"));
    });

// An empty argument list, so the line holds only the class and the device name, and the factory
// uses nothing but name().
dulo_DeviceRegistration text_sender(
    "dulo_Text_Sender", {},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      return new dulo_Text_Sender(a.name(), c);
    });

}  // namespace
