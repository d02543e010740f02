/*
 * Registers dulo_Adafruit_10DOF as having no emulator, with the reason as text.
 */
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption adafruit_10dof(
    "dulo_Adafruit_10DOF",
    "talks to its chips through the kernel's I2C ioctls, which no file an emulator can make "
    "answers; tried with hardware, tested on a fake bus");

}  // namespace
