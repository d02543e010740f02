/*
 * Builds the BerryIMU driver as a dulo_I2C_Board that runs the table from dulo_berryimu::board().
 * It also registers the driver under its class name for configuration lines. One constructor
 * supplies the kernel's I2C bus. The other accepts any I2CBus, which is how the tests and the fuzz
 * entry substitute a fake bus.
 */
#include "drivers/linux_input/berryimu/berryimu.h"

#include <new>

#include "drivers/linux_input/berryimu/berryimu_protocol.h"
#include "core/device_registry.h"

// Delegates to the bus-taking constructor with the kernel's I2C bus.
dulo_OzzMaker_BerryIMU::dulo_OzzMaker_BerryIMU(const char *name, dulo_Connection *c,
                                               const char *path, double read_interval)
    : dulo_OzzMaker_BerryIMU(name, c, path, read_interval, dulo_input::make_kernel_i2c_bus()) {}

dulo_OzzMaker_BerryIMU::dulo_OzzMaker_BerryIMU(const char *name, dulo_Connection *c,
                                               const char *path, double read_interval,
                                               std::unique_ptr<dulo_input::I2CBus> bus)
    : dulo_I2C_Board(name, c, path, read_interval, dulo_berryimu::board(), std::move(bus)) {}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration berryimu_registration(
    "dulo_OzzMaker_BerryIMU", {dulo_arg_text("i2c_device"), dulo_arg_double("read_interval")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With std::nothrow a failed allocation hands null back to the registry instead of throwing.
      return new (std::nothrow)
          dulo_OzzMaker_BerryIMU(a.name(), c, a.text("i2c_device"), a.real("read_interval"));
    });

}  // namespace
