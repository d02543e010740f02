// The National Instruments classes open no device (this build has no
// support for the boards), so there is nothing for an emulator to play.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption server("dulo_National_Instruments_Server",
                                   "opens no device: this build has no support for the boards");
dulo_emu::EmulatorExemption output("dulo_Analog_Output_Server_NI",
                                   "opens no device: this build has no support for the boards");

}  // namespace
