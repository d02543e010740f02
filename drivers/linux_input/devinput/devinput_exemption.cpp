/*
 * Registers dulo_DevInput as exempt from emulator tests, with the reason kept as text.
 */
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption devinput(
    "dulo_DevInput",
    "finds its device by the name the kernel reports for an event node (EVIOCGNAME), which no "
    "file an emulator can make answers; tried with hardware, tested through a fake node scan");

}  // namespace
