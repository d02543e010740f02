// dulo_Adafruit_10DOF on the fake I2C bus.
#include "drivers/linux_input/adafruit_10dof/adafruit_10dof.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/linux_input/fake_i2c_bus.h"
#include "drivers/linux_input/input_driver_test.h"

namespace {

using dulo_input::FakeI2CBus;
using dulo_input::FakeI2CState;
using dulo_test::DeviceRecords;
using dulo_test::kAnalogRecords;
using Write = FakeI2CState::Write;

// The fixture's driver talks to a FakeI2CBus built on the state in bus, so a test can preset chip
// registers and then inspect the recorded writes and reads.
class Adafruit10DOFTest : public dulo_test::InputDriverTest<dulo_Adafruit_10DOF> {
 protected:
  dulo_Adafruit_10DOF *make() {
    return make_driver("Dof0", "/dev/i2c-1", 0.0, std::make_unique<FakeI2CBus>(bus));
  }
  std::shared_ptr<FakeI2CState> bus = std::make_shared<FakeI2CState>();
};

TEST_F(Adafruit10DOFTest, ConfiguresAndReportsSignedReadings) {
  bus->chips[0x19] = {};
  bus->chips[0x6B] = {};
  // The accelerometer bytes are little-endian: F0 FF is -16, which decode_acc shifts to -1, and 00
  // 10 is 4096, which it shifts to 256.
  bus->set_bytes(0x19, 0x28, {0xF0, 0xFF, 0x00, 0x10, 0x00, 0x00});
  bus->set_xyz(0x6B, 0x28, -1000, 5, 0);
  make();
  const std::vector<Write> expected = {{0x19, 0x20, 0x57}, {0x19, 0x23, 0x28}, {0x6B, 0x20, 0x57},
                                       {0x6B, 0x23, 0x30}};
  EXPECT_EQ(bus->writes, expected);
  DeviceRecords &r = watch("Dof0", kAnalogRecords);
  // Waits for the first analog report. Channel 3 stays 0 because no poll in the table writes it.
  ASSERT_TRUE(run_until([&] { return !r.analogs.empty(); }));
  const _dulo_ANALOGCB &a = r.analogs.back();
  ASSERT_EQ(a.channel_count, 11);
  EXPECT_EQ(a.values[0], -1);   // 0xFFF0: a small negative reading
  EXPECT_EQ(a.values[1], 256);  // 0x1000 >> 4
  EXPECT_EQ(a.values[3], 0);    // not in the table
  EXPECT_EQ(a.values[4], -1000);
  EXPECT_EQ(a.values[5], 5);
}

// Only the accelerometer chip exists, so its two writes succeed and selecting the gyroscope for
// the third write fails. Configuration stops there, and ten passes later the driver has still read
// nothing.
TEST_F(Adafruit10DOFTest, ABoardWithoutItsGyroscopeStaysIdle) {
  bus->chips[0x19] = {};
  dulo_Adafruit_10DOF *d = make();
  EXPECT_EQ(diagnostics().lines(),
            (std::vector<std::string>{
                "write_gyro_register(): Cannot select device",
                "dulo_Adafruit_10DOF::dulo_Adafruit_10DOF(): Cannot configure gyro on /dev/i2c-1"}));
  EXPECT_LT(d->device_fd, 0);
  EXPECT_EQ(bus->writes.size(), 2u);
  run_passes(10);
  EXPECT_EQ(bus->reads, 0);

  // A failed open tries no write.
  bus = std::make_shared<FakeI2CState>();
  bus->refuse_open = true;
  bus->chips[0x19] = {};
  bus->chips[0x6B] = {};
  diagnostics().clear();
  make();
  EXPECT_EQ(diagnostics().lines(),
            std::vector<std::string>{"dulo_Adafruit_10DOF::dulo_Adafruit_10DOF(): Cannot open /dev/i2c-1"});
  EXPECT_TRUE(bus->writes.empty());
}

TEST_F(Adafruit10DOFTest, PollFailuresNameTheirChip) {
  bus->chips[0x19] = {};
  bus->chips[0x6B] = {};
  dulo_Adafruit_10DOF *d = make();
  // Faults are set after construction, so configuration succeeds and only poll() fails, returning
  // -1 with the failing chip's message.
  bus->refuse_read.insert(0x6B);
  EXPECT_EQ(d->poll(), -1);
  EXPECT_TRUE(diagnostics().contains("dulo_Adafruit_10DOF::mainloop: Failed to read from gyro."));
  bus->refuse_select.insert(0x19);
  EXPECT_EQ(d->poll(), -1);
  EXPECT_TRUE(diagnostics().contains("dulo_Adafruit_10DOF::mainloop: Cannot select accelerometer"));
}

}  // namespace
