// The poser drives analog-output devices over the connection and opens no
// device, so it has no emulator.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption exemption("dulo_Poser_Analog",
                                      "drives analog-output devices: opens no device");

}  // namespace
