// The GameTrak tracker reads another server's analog device and opens no
// device, so it has no emulator.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption exemption("dulo_Tracker_GameTrak",
                                      "reads an analog device: opens no device");

}  // namespace
