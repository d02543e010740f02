// The example force device computes its forces itself and opens no device,
// so it has no emulator.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption exemption("dulo_ForceDevice_Example_Server",
                                      "a software force device: opens no device");

}  // namespace
