// The inertial devices read other devices' analog channels and open no
// device, so they have no emulator.
#include "emulators/registry.h"

namespace {

dulo_emu::EmulatorExemption magnetometer("dulo_IMU_Magnetometer",
                                         "reads an analog device: opens no device");
dulo_emu::EmulatorExemption combiner("dulo_IMU_SimpleCombiner",
                                     "reads analog devices: opens no device");

}  // namespace
