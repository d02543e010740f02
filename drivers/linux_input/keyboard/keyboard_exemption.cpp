/*
 * Registers dulo_Keyboard as an emulator exemption, with the reason it opens no device.
 */
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption keyboard(
    "dulo_Keyboard", "has no keyboard source on this platform: opens no device");

}  // namespace
