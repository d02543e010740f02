// The data-acquisition device is not part of this build: nothing to emulate.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption ni_dio24_exemption(
    "dulo_Button_NI_DIO24", "placeholder without its data-acquisition library; reports nothing");

}  // namespace
