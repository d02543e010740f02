// The filter reads another tracker over the connection and opens no device,
// so it has no emulator.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption exemption("dulo_Tracker_FilterOneEuro",
                                      "reads another tracker: opens no device");

}  // namespace
