// dulo_OzzMaker_BerryIMU on the fake I2C bus, reporting to a client on the
// loopback connection.
#include "drivers/linux_input/berryimu/berryimu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "drivers/linux_input/berryimu/berryimu_protocol.h"
#include "drivers/linux_input/fake_i2c_bus.h"
#include "drivers/linux_input/input_driver_test.h"
#include "foundation/time_seam.h"
#include "foundation/time_value.h"

namespace {

using dulo_input::FakeI2CBus;
using dulo_input::FakeI2CState;
using dulo_test::DeviceRecords;
using dulo_test::kAnalogRecords;
using Write = FakeI2CState::Write;

// The bus path given to every driver. It appears at the end of each configuration failure message.
const char kBus[] = "/dev/i2c-1";
// The prefix of the constructor's failure messages, before the specific reason.
const char kMake[] = "dulo_OzzMaker_BerryIMU::dulo_OzzMaker_BerryIMU(): ";

class BerryIMUTest : public dulo_test::InputDriverTest<dulo_OzzMaker_BerryIMU> {
 protected:
  // Replaces the base fixture's time scale, which lets ReadIntervals cover five seconds of driver
  // time in about 50 ms.
  double time_scale() const override { return 0.01; }
  // Both chips exist by default. A test that needs a fault adds it to the state before building
  // the driver.
  void SetUp() override {
    InputDriverTest::SetUp();
    bus->chips[0x1E] = {};
    bus->chips[0x6A] = {};
  }
  // interval is the read interval in seconds; with 0 the driver polls on every pass.
  dulo_OzzMaker_BerryIMU *make(double interval) {
    return make_driver("Imu0", kBus, interval, std::make_unique<FakeI2CBus>(bus));
  }
  std::shared_ptr<FakeI2CState> bus = std::make_shared<FakeI2CState>();
};

// On a healthy bus the path is opened once and all seven writes arrive in table order. The driver
// has 11 channels and prints nothing.
TEST_F(BerryIMUTest, ConfiguresTheChipsInOrder) {
  dulo_OzzMaker_BerryIMU *d = make(0);
  EXPECT_GE(d->device_fd, 0);
  EXPECT_EQ(bus->opened, std::vector<std::string>{kBus});
  const std::vector<Write> expected = {{0x1E, 0x20, 0x67}, {0x1E, 0x21, 0x20}, {0x6A, 0x20, 0x0F},
                                       {0x6A, 0x23, 0x30}, {0x1E, 0x24, 0xF0}, {0x1E, 0x25, 0x60},
                                       {0x1E, 0x26, 0x00}};
  EXPECT_EQ(bus->writes, expected);
  EXPECT_EQ(d->channel_count, 11);
  EXPECT_EQ(diagnostics().text(), "");
}

// Each case builds a fresh bus with one fault. It then checks how many writes came before the
// failure and the exact messages in order. Ten later passes must read nothing, report nothing and
// print nothing more. A refused write differs from a refused select: only the configure message is
// printed, with no select message.
TEST_F(BerryIMUTest, EachConfigurationFailureLeavesAnIdleDriver) {
  struct Case {
    const char *what;
    void (*fault)(FakeI2CState &);
    size_t writes;                  // made before the failure
    std::vector<std::string> said;  // in order
  } cases[] = {
      {"bus refused", [](FakeI2CState &s) { s.refuse_open = true; }, 0,
       {std::string(kMake) + "Cannot open /dev/i2c-1"}},
      {"no accelerometer", [](FakeI2CState &s) { s.refuse_select.insert(0x1E); }, 0,
       {"write_acc_register(): Cannot select device",
        std::string(kMake) + "Cannot configure accelerometer on /dev/i2c-1"}},
      {"no gyroscope", [](FakeI2CState &s) { s.refuse_select.insert(0x6A); }, 2,
       {"write_gyro_register(): Cannot select device",
        std::string(kMake) + "Cannot configure gyro on /dev/i2c-1"}},
      {"gyroscope write refused", [](FakeI2CState &s) { s.refuse_write.insert(0x6A); }, 2,
       {std::string(kMake) + "Cannot configure gyro on /dev/i2c-1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new state per case, so writes from earlier cases are not counted.
    bus = std::make_shared<FakeI2CState>();
    bus->chips[0x1E] = {};
    bus->chips[0x6A] = {};
    c.fault(*bus);
    diagnostics().clear();
    dulo_OzzMaker_BerryIMU *d = make(0);
    EXPECT_LT(d->device_fd, 0);
    EXPECT_EQ(bus->writes.size(), c.writes);
    EXPECT_EQ(diagnostics().lines(), c.said);
    // The watch is set up for each case's newly built driver.
    DeviceRecords &r = watch("Imu0", kAnalogRecords);
    run_passes(10);
    EXPECT_EQ(bus->reads, 0);
    EXPECT_TRUE(r.analogs.empty());
    EXPECT_EQ(diagnostics().lines().size(), c.said.size());
  }
}

TEST_F(BerryIMUTest, ReportsScaledReadingsToAClient) {
  // set_xyz stores three signed values from the given register. The magnetometer's values sit at
  // register 0x08 on the same chip as the accelerometer's.
  bus->set_xyz(0x1E, 0x28, 4096, -1, 0);       // accelerometer
  bus->set_xyz(0x6A, 0x28, -1000, 0, 32767);   // gyroscope
  bus->set_xyz(0x1E, 0x08, 1000, -2000, 3);    // magnetometer
  make(0);
  DeviceRecords &r = watch("Imu0", kAnalogRecords);
  ASSERT_TRUE(run_until([&] { return !r.analogs.empty(); }));
  const _dulo_ANALOGCB &a = r.analogs.back();
  ASSERT_EQ(a.channel_count, 11);
  // 4096 * kAccScale is about 29.40. The magnetometer's 1000 and -2000 counts at 0.00048 give 0.48
  // and -0.96 gauss.
  EXPECT_NEAR(a.values[0], 29.40, 0.005);
  EXPECT_DOUBLE_EQ(a.values[1], -dulo_berryimu::kAccScale);
  EXPECT_NEAR(a.values[3], -1.2217, 0.00005);
  EXPECT_DOUBLE_EQ(a.values[5], 32767 * dulo_berryimu::kGyroScale);
  EXPECT_DOUBLE_EQ(a.values[6], 0.48);
  EXPECT_DOUBLE_EQ(a.values[7], -0.96);
  EXPECT_EQ(a.values[9], 0);
  EXPECT_EQ(a.values[10], 0);
}

// Each fault must make poll() return -1 with its chip's message, and the next pass must send no
// analog report. The state is restored after each case so the next one starts healthy.
TEST_F(BerryIMUTest, PollFailuresReportNothingForThatPass) {
  bus->set_xyz(0x1E, 0x28, 100, 0, 0);
  dulo_OzzMaker_BerryIMU *d = make(0);
  DeviceRecords &r = watch("Imu0", kAnalogRecords);
  r.clear();
  struct Case {
    const char *said;
    void (*fault)(FakeI2CState &);
  } cases[] = {
      {"dulo_OzzMaker_BerryIMU::mainloop: Failed to read from gyro.",
       [](FakeI2CState &s) { s.refuse_read.insert(0x6A); }},
      {"dulo_OzzMaker_BerryIMU::mainloop: Cannot select gyroscope",
       [](FakeI2CState &s) { s.refuse_select.insert(0x6A); }},
      {"dulo_OzzMaker_BerryIMU::mainloop: Failed to read from accelerometer.",
       [](FakeI2CState &s) { s.reply_length[0x1E] = 5; }},
      {"dulo_OzzMaker_BerryIMU::mainloop: Failed to read from magnetometer.",
       [](FakeI2CState &s) { s.refuse_command.insert(0x88); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    // A full copy of the state, written back at the end of the case so the faults do not
    // accumulate.
    FakeI2CState saved = *bus;
    c.fault(*bus);
    // The acceleration changes, so the missing report comes from the failed poll, not from
    // unchanged values.
    bus->set_xyz(0x1E, 0x28, 200, 0, 0);  // a new acceleration
    diagnostics().clear();
    EXPECT_EQ(d->poll(), -1);
    EXPECT_TRUE(diagnostics().contains(c.said)) << diagnostics().text();
    if (bus->refuse_read.count(0x6A) != 0) {
      // The accelerometer was read before the gyroscope failed: it stays.
      EXPECT_DOUBLE_EQ(d->values[0], 200 * dulo_berryimu::kAccScale);
    }
    // One pass after the failed poll must still send nothing to the watcher, which was cleared
    // before the loop.
    run_passes(1);
    EXPECT_TRUE(r.analogs.empty());
    *bus = saved;
  }
  // A complete poll reports again.
  ASSERT_TRUE(run_until([&] { return !r.analogs.empty(); }));
}

// With interval 0, each pass polls all three chips. With 0.1 s, the poll count is bounded from
// above and below by the measured span and the longest gap between passes.
TEST_F(BerryIMUTest, ReadIntervals) {
  dulo_OzzMaker_BerryIMU *d = make(0);
  run_passes(10);
  EXPECT_EQ(bus->reads, 30);  // every pass, three chips

  // 0.1 s, here 1 ms of real time: a poll on the first pass an interval
  // after the last one, however many passes run. Checked against the time
  // the passes actually spanned on the deadline clock and the longest gap
  // between them, which a loaded machine stretches.
  bus = std::make_shared<FakeI2CState>();
  bus->chips[0x1E] = {};
  bus->chips[0x6A] = {};
  d = make(0.1);
  EXPECT_DOUBLE_EQ(d->read_interval, 0.1);
  const timeval made = dulo_deadline_now();
  timeval last_pass = made;
  double longest_gap = 0;
  int passes = 0;
  // Five seconds (50 ms of real time), ended by a pass.
  while (dulo_TimevalDurationSeconds(last_pass, made) < 5.0) {
    run_passes(1);
    ++passes;
    const timeval now = dulo_deadline_now();
    longest_gap = std::max(longest_gap, dulo_TimevalDurationSeconds(now, last_pass));
    last_pass = now;
  }
  // Worked bounds: over a 5.0 s span there can be at most 5.0 / 0.1 + 1 = 51 polls. With passes at
  // most 0.02 s apart, there must be at least 5.0 / 0.12 - 1, about 40.7.
  const double span = dulo_TimevalDurationSeconds(last_pass, made);
  // Each poll reads three chips, so reads divided by 3 gives the number of polls.
  const int polls = bus->reads / 3;
  // Never two polls within an interval ...
  EXPECT_LE(polls, span / 0.1 + 1) << "over " << span << " s";
  // ... and never more than an interval and a gap between passes without one.
  EXPECT_GE(polls, span / (0.1 + longest_gap) - 1)
      << "over " << span << " s, passes up to " << longest_gap << " s apart";
  // More passes than polls shows that some passes skipped polling because the interval had not yet
  // elapsed.
  EXPECT_GE(polls, 1);
  EXPECT_GT(passes, polls);
}

}  // namespace
