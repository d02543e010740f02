// The button fly tracker reads button and analog devices over the
// connection and opens no device, so it has no emulator.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption exemption("dulo_Tracker_ButtonFly",
                                      "reads button and analog devices: opens no device");

}  // namespace
