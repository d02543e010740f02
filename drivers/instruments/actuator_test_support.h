// What the instruments' tests share: building a device from a configuration
// line through its class's registration, and a fixture layer that sends a
// device the requests a client would.
#ifndef DULO_DRIVERS_INSTRUMENTS_ACTUATOR_TEST_SUPPORT_H
#define DULO_DRIVERS_INSTRUMENTS_ACTUATOR_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_registry.h"
#include "core/device_test_support.h"

namespace dulo_instrument_test {

// Builds `words` (class, name, arguments) through the class's registration:
// the device (null when refused), or null with the binder's error.
inline dulo_BaseClass *from_line(dulo_Connection *c, const std::vector<std::string> &words,
                                 std::string *error) {
  const dulo_DeviceClassEntry *entry = dulo_find_device_class(words[0]);
  if (entry == nullptr) return nullptr;
  std::vector<dulo_ArgSpec> specs = {dulo_arg_device_name("name")};
  specs.insert(specs.end(), entry->args.begin(), entry->args.end());
  dulo_ConfigArgs args;
  if (dulo_bind_config_arguments(specs, words, 1, "test:1", &args, error) != 0) return nullptr;
  return entry->factory(c, args);
}

// A driver harness (dulo_test::DriverHarness or a SerialDriverTest) that
// sends the device named by device() raw client requests on its loopback
// connection and runs the passes that deliver them.
template <class Harness>
class ActuatorTest : public Harness {
 protected:
  virtual const char *device() const = 0;

  // A request of `type` with `payload` as it comes off the wire.
  void request(const char *type, const std::string &payload) {
    ASSERT_EQ(dulo_devtest::pack_raw(this->connection(), type, device(), payload), 0);
    this->run_passes(3);
  }
  // An analog-output change request: channel, four bytes of padding, value.
  void change(int channel, double value) {
    request("Analog Output Change Request",
            dulo_devtest::be32(channel) + dulo_devtest::be32(0) + dulo_devtest::be64(value));
  }
};

}  // namespace dulo_instrument_test

#endif
