// The configuration classes of the server's own devices open no device, so
// they need no emulator. (A device folder registers its own exemption
// beside its driver, in <device>_exemption.cpp.)
#include "emulators/registry.h"

namespace {

const char kSoftware[] = "a software device of the server: opens no device";

dulo_emu::EmulatorExemption tracker_null("dulo_Tracker_NULL", kSoftware);
dulo_emu::EmulatorExemption button_example("dulo_Button_Example_Server", kSoftware);
dulo_emu::EmulatorExemption dial_example("dulo_Dial_Example_Server", kSoftware);
dulo_emu::EmulatorExemption analog_server("dulo_Analog_Server", kSoftware);
dulo_emu::EmulatorExemption analog_example("dulo_Analog_Example_Server", kSoftware);
dulo_emu::EmulatorExemption text_sender("dulo_Text_Sender", kSoftware);
// The imager buffer re-publishes another server's imager over the network.
dulo_emu::EmulatorExemption imager_buffer("dulo_Imager_Stream_Buffer",
                                          "re-publishes an imager of another server: opens no device");

}  // namespace
