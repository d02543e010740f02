// The fly tracker reads analog and button devices over the connection and
// opens no device, so it has no emulator.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption exemption("dulo_Tracker_AnalogFly",
                                      "reads analog and button devices: opens no device");

}  // namespace
