// dulo_Mouse has no input source in this build: nothing to emulate.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption mouse_exemption("dulo_Mouse",
                                            "has no input source on this platform; sends nothing");

}  // namespace
