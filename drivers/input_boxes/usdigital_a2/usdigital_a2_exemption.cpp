// The encoder bus is not part of this build: nothing to emulate.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption usdigital_a2_exemption(
    "dulo_Analog_USDigital_A2", "placeholder without its encoder bus library; reports no channels");

}  // namespace
