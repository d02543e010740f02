/*
 * Builds the Adafruit 10-DOF driver as a dulo_I2C_Board that runs the table from
 * dulo_adafruit_10dof::board(). It also registers the driver under its class name so configuration
 * lines can create it. One constructor supplies the kernel's I2C bus. The other accepts any
 * I2CBus, which is how the tests substitute a fake bus.
 */
#include "drivers/linux_input/adafruit_10dof/adafruit_10dof.h"

#include <new>

#include "drivers/linux_input/adafruit_10dof/adafruit_10dof_protocol.h"
#include "core/device_registry.h"

// Delegates to the bus-taking constructor with the kernel's I2C bus.
dulo_Adafruit_10DOF::dulo_Adafruit_10DOF(const char *name, dulo_Connection *c, const char *path,
                                         double read_interval)
    : dulo_Adafruit_10DOF(name, c, path, read_interval, dulo_input::make_kernel_i2c_bus()) {}

dulo_Adafruit_10DOF::dulo_Adafruit_10DOF(const char *name, dulo_Connection *c, const char *path,
                                         double read_interval,
                                         std::unique_ptr<dulo_input::I2CBus> bus)
    : dulo_I2C_Board(name, c, path, read_interval, dulo_adafruit_10dof::board(), std::move(bus)) {}

// ---- Configuration entry.

namespace {

dulo_DeviceRegistration adafruit_10dof_registration(
    "dulo_Adafruit_10DOF", {dulo_arg_text("i2c_device"), dulo_arg_double("read_interval")},
    [](dulo_Connection *c, const dulo_ConfigArgs &a) -> dulo_BaseClass * {
      // With std::nothrow a failed allocation hands null back to the registry instead of throwing.
      // The arguments are read by the names the registration declares.
      return new (std::nothrow)
          dulo_Adafruit_10DOF(a.name(), c, a.text("i2c_device"), a.real("read_interval"));
    });

}  // namespace
