// The joystick tracker reads an analog device over the connection and opens
// no device, so it has no emulator.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption exemption("dulo_Tracker_JoyFly",
                                      "reads an analog device: opens no device");

}  // namespace
