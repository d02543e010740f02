// This build has no access to the arm, so the driver opens no device and
// has no emulator.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption exemption("dulo_3DMicroscribe",
                                      "no access to the arm in this build: opens no device");

}  // namespace
